/*
 * Checks the texts shown for processing diagnostics: counts, labels, one-line summaries of
 * attempts, ladders and phases, and the Markdown report built from them. The fixture puts a fixed
 * Japanese and Tokyo locale provider in place for the whole process and restores the earlier one
 * afterwards, which lets the tests compare literal text. Records are built in memory and passed to
 * the formatting functions, with no store or recorder involved. The final test runs without the
 * fixture because it names a locale for each lookup.
 */
#include "PelloraKit/Diagnostics/ProcessingDiagnosticsPresentation.h"
#include "PelloraKit/Diagnostics/ProcessingDiagnosticsMarkdownFormatter.h"
#include "PelloraKit/Library/KitLocalization.h"
#include "platform/foundation/Uuid.h"

#include <gtest/gtest.h>

using namespace pellora;
namespace Presentation = ProcessingDiagnosticsPresentation;
using M = LadderAttempt::Mode;
using L = LadderAttempt::Outcome;

namespace {

// Japanese texts and Tokyo time for every test here.
class JapaneseLocale : public ::testing::Test {
protected:
    // This initialiser runs before the constructor body, so it still sees the provider that was in
    // place earlier. Reading it after setLocaleProvider() would make the destructor restore the
    // Japanese one and leak it into later tests.
    std::shared_ptr<const LocaleProvider> previous = KitLocalization::localeProvider();
    JapaneseLocale()
    {
        KitLocalization::setLocaleProvider(std::make_shared<FixedLocaleProvider>(
            Locale::fromIdentifier("ja_JP"), QStringList{"ja"}, *TimeZone::fromIdentifier("Asia/Tokyo")));
    }
    ~JapaneseLocale() override { KitLocalization::setLocaleProvider(previous); }
};

LadderAttempt ladder(M mode, qint64 characters, L outcome, std::optional<QString> detail = {})
{
    return {.mode = mode, .inputCharacters = characters, .outcome = outcome, .detail = std::move(detail)};
}

// The placeholder keeps "no summary" apart from an empty summary, which a plain value_or with an
// empty string would hide.
QString ladderText(std::vector<LadderAttempt> attempts)
{
    return Presentation::ladderSummary({.attempts = std::move(attempts)}).value_or(QStringLiteral("<none>"));
}

// 2024-03-05 09:07 in Tokyo.
const Date march5 = Date::fromUnixTime(1709597220);

}  // namespace

using ProcessingDiagnosticsPresentationTest = JapaneseLocale;
using ProcessingDiagnosticsMarkdownFormatterTest = JapaneseLocale;

TEST_F(ProcessingDiagnosticsPresentationTest, ByteCounts)
{
    // Below 1024 the bytes are shown as they are, negative values included. Kilobytes drop the
    // fraction, so 1536 / 1024 = 1.5 gives "1KB", and megabytes keep one decimal, so 1572864 /
    // 1048576 gives "1.5MB". The pairs around 1024 and 1048576 pin the exact switch points.
    const std::vector<std::pair<qint64, const char*>> cases{
        {-5, "-5B"},         {1023, "1023B"},    {1024, "1KB"},      {1536, "1KB"},
        {1048575, "1023KB"}, {1048576, "1.0MB"}, {1572864, "1.5MB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(Presentation::byteCount(bytes), QLatin1String(text)) << bytes;
    EXPECT_EQ(Presentation::formattedCount(12000), "12,000");
    EXPECT_EQ(Presentation::formattedCount(999), "999");
    // The sign isn't counted when digits are grouped in threes.
    EXPECT_EQ(Presentation::formattedCount(-1234567), "-1,234,567");
}

TEST_F(ProcessingDiagnosticsPresentationTest, LabelsComeFromTheCatalog)
{
    EXPECT_EQ(Presentation::phaseLabel(BookmarkProcessingPhase::fetching), "取得");
    // A locale passed by the caller takes precedence over the Japanese one from the fixture.
    EXPECT_EQ(Presentation::triggerLabel(ProcessingTrigger::manualRetry, Locale::fromIdentifier("en")), "Retry");
    EXPECT_EQ(Presentation::outcomeLabel(ProcessingAttemptOutcome::failed, Locale::fromIdentifier("ko")), "실패");
    EXPECT_EQ(Presentation::ladderOutcomeLabel(L::refused), "拒否");
}

TEST_F(ProcessingDiagnosticsPresentationTest, AttemptSummary)
{
    ProcessingAttempt attempt{.id = Uuid::random(), .bookmarkID = Uuid::random(), .startedAt = march5};
    // The start is 00:07 UTC, and Tokyo is nine hours ahead, hence 09:07. Without an end and an
    // outcome, those two parts are left out along with their separators.
    EXPECT_EQ(Presentation::attemptSummary(attempt), "自動 · 3/5 09:07");
    // 12.34 seconds is shown with one decimal as 12.3.
    attempt.endedAt = march5.addingSeconds(12.34);
    attempt.outcome = ProcessingAttemptOutcome::ready;
    EXPECT_EQ(Presentation::attemptSummary(attempt), "自動 · 3/5 09:07 · 12.3秒 · 完了");
}

TEST_F(ProcessingDiagnosticsPresentationTest, LadderSummaries)
{
    EXPECT_EQ(ladderText({}), "<none>");
    // When every step was refused, the outcome is named once. The sizes joined by arrows have no
    // thousands separators, unlike the single size further down.
    EXPECT_EQ(ladderText({ladder(M::structured, 8000, L::refused), ladder(M::plain, 4000, L::refused)}),
              "8000→4000 文字で再試行、すべて拒否");
    // As soon as the outcomes differ, they are listed in the order of the steps instead of being
    // merged.
    EXPECT_EQ(ladderText({ladder(M::structured, 8000, L::inputTooLarge), ladder(M::plain, 4000, L::refused)}),
              "8000→4000 文字で再試行、入力過大→拒否");
    // A first step that succeeds isn't a retry, so it gets its own wording with a grouped number.
    EXPECT_EQ(ladderText({ladder(M::structured, 8000, L::succeeded)}), "入力 8,000 文字で成功");
    // The position of the successful step gives the number in the text, here the second of two.
    EXPECT_EQ(ladderText({ladder(M::structured, 8000, L::refused), ladder(M::structured, 4000, L::succeeded)}),
              "8000→4000 文字で再試行、2 回目で成功");
    // Both steps have the same size, so it is the plain mode of the successful step that selects
    // this wording and not a smaller input.
    EXPECT_EQ(ladderText({ladder(M::structured, 8000, L::refused), ladder(M::plain, 8000, L::succeeded)}),
              "プレーン要約経由で成功（8000→8000 文字）");
    // Here the plain step itself succeeded and plainCategory followed, so the text says that the
    // plain summary was kept.
    EXPECT_EQ(ladderText({ladder(M::plain, 12000, L::succeeded), ladder(M::plainCategory, 12000, L::succeeded)}),
              "プレーン要約を保持して成功（12000→12000 文字）");
}

TEST_F(ProcessingDiagnosticsPresentationTest, PhaseSummaries)
{
    // 2048 bytes become "2KB" through the same byte rule as above. The final URL is set but isn't
    // part of the summary.
    PhaseRecord fetch{.phase = BookmarkProcessingPhase::fetching,
                      .startedAt = Date(0),
                      .outcome = PhaseOutcome::succeeded,
                      .metrics = PhaseMetrics::fetch({.finalURL = QStringLiteral("https://x.test/a"),
                                                      .httpStatus = 200,
                                                      .mimeType = QStringLiteral("text/html"),
                                                      .receivedBytes = 2048,
                                                      .redirectCount = 1})};
    EXPECT_EQ(Presentation::phaseSummary(fetch), "HTTP 200 text/html 2KB リダイレクト1");

    const TechnicalFailure nullResult{QStringLiteral("ReadabilityExtractionError"), QStringLiteral("nullResult"),
                                      QStringLiteral("not shown")};
    // For a failed extraction the qualified name comes first, and the explanation follows from
    // readabilityReturnedResult being false. Neither the failure's detail nor the 5 characters of
    // text appear.
    PhaseRecord noText{.phase = BookmarkProcessingPhase::analyzing,
                       .startedAt = Date(0),
                       .outcome = PhaseOutcome::failed,
                       .metrics
                       = PhaseMetrics::extraction({.readabilityReturnedResult = false, .textContentCharacters = 5}),
                       .failure = nullResult};
    EXPECT_EQ(Presentation::phaseSummary(noText),
              "ReadabilityExtractionError.nullResult — Readability が本文を返しませんでした");

    // No outcome is set, yet the extraction metrics are still summarised. Every member used has a
    // different number, so a mix-up of two of them would change the text, and the truncation note
    // stands right after the block count it belongs to.
    PhaseRecord extraction{.phase = BookmarkProcessingPhase::analyzing,
                           .startedAt = Date(0),
                           .metrics
                           = PhaseMetrics::extraction({.textContentCharacters = 12000,
                                                       .textBlockCount = 40,
                                                       .textBlocksTruncated = true,
                                                       .substantiveTextBlockCount = 12,
                                                       .substantiveTextBlockCharacters = 9000,
                                                       .longestTextBlockCharacters = 1500,
                                                       .quality = ExtractionQuality::sufficient,
                                                       .processingProfile = ContentProcessingProfile::conciseBulletin,
                                                       .excerptCharacters = 300})};
    EXPECT_EQ(
        Presentation::phaseSummary(extraction),
        "本文 12,000 文字 / 40 ブロック（上限で打ち切り） / 簡潔な速報・要旨 300 文字 / 実質 12 ブロック・9,000 文字 / "
        "最長 1,500 文字 / 十分");

    // Without metrics there is nothing to explain, so only the failure's name remains. Once the
    // failure is removed too, the summary is empty.
    PhaseRecord failedBare{.phase = BookmarkProcessingPhase::fetching,
                           .startedAt = Date(0),
                           .outcome = PhaseOutcome::failed,
                           .failure = nullResult};
    EXPECT_EQ(Presentation::phaseSummary(failedBare), "ReadabilityExtractionError.nullResult");
    failedBare.failure.reset();
    EXPECT_EQ(Presentation::phaseSummary(failedBare), "");

    // With no ladder attempts, a succeeded summarization falls back to its input size. After the
    // outcome is reset the same metrics give an empty text, so the size alone isn't enough.
    PhaseRecord summarized{.phase = BookmarkProcessingPhase::summarizing,
                           .startedAt = Date(0),
                           .outcome = PhaseOutcome::succeeded,
                           .metrics = PhaseMetrics::summarization({.inputCharacters = 4500})};
    EXPECT_EQ(Presentation::phaseSummary(summarized), "入力 4,500 文字");
    summarized.outcome.reset();
    EXPECT_EQ(Presentation::phaseSummary(summarized), "");
}

TEST_F(ProcessingDiagnosticsMarkdownFormatterTest, ReportWithoutAttempts)
{
    // The reason is present but empty, which differs from an absent one. The URL and the title
    // contain Markdown characters and a line feed to show that the report copies them unchanged.
    ProcessingDiagnosticsReportHeader header{.url = QStringLiteral("https://x.test/*a*\nb"),
                                             .title = QStringLiteral("# T"),
                                             .status = ProcessingStatus::failed,
                                             .failureReason = QString(),
                                             .appVersion = QStringLiteral("1.0 (1)"),
                                             .osVersion = QStringLiteral("Debian 12")};
    const QString withReason = ProcessingDiagnosticsMarkdownFormatter::markdown(header, {});
    EXPECT_TRUE(withReason.endsWith("\n\n診断記録はありません。"));
    EXPECT_EQ(withReason.split('\n').size(), 11);  // ten lines, one of them the URL's own line feed
    EXPECT_TRUE(withReason.contains("- URL: https://x.test/*a*\nb\n- タイトル: # T\n"));
    // An empty reason still gets its line; only an absent one leaves it out.
    EXPECT_TRUE(withReason.contains("\n- 失敗理由: \n"));
    // Removes two lines, the reason and the line feed inside the URL, which takes the count from
    // 11 to 9.
    header.failureReason.reset();
    header.url = QStringLiteral("https://x.test");
    EXPECT_EQ(ProcessingDiagnosticsMarkdownFormatter::markdown(header, {}).split('\n').size(), 9);
}

TEST_F(ProcessingDiagnosticsMarkdownFormatterTest, ReportWithAnAttempt)
{
    ProcessingAttempt attempt{.id = Uuid::random(), .bookmarkID = Uuid::random(), .startedAt = march5};
    // The three phases cover the three marks of the report: succeeded, failed and without an
    // outcome. They are also out of their usual order, so the report has to follow the list.
    attempt.phases = {
        {.phase = BookmarkProcessingPhase::fetching, .startedAt = march5, .outcome = PhaseOutcome::succeeded},
        {.phase = BookmarkProcessingPhase::summarizing,
         .startedAt = march5,
         .outcome = PhaseOutcome::failed,
         .metrics = PhaseMetrics::summarization(
             {.attempts = {ladder(M::structured, 8000, L::other, QStringLiteral("SummarizerError.generationFailed")),
                           ladder(M::plain, 4000, L::refused, QString())}}),
         .failure = TechnicalFailure{QStringLiteral("SummarizerError"), QStringLiteral("safetyPolicyRefused"),
                                     QStringLiteral("the model said no")}},
        {.phase = BookmarkProcessingPhase::analyzing,
         .startedAt = march5,
         .failure = TechnicalFailure{QStringLiteral("X"), QString(), QString()}},
    };
    const ProcessingDiagnosticsReportHeader header{.url = QStringLiteral("u"),
                                                   .title = QStringLiteral("t"),
                                                   .status = ProcessingStatus::ready,
                                                   .appVersion = QStringLiteral("a"),
                                                   .osVersion = QStringLiteral("o")};
    const QString report = ProcessingDiagnosticsMarkdownFormatter::markdown(header, {attempt});
    // The failed phase joins its failure name with the ladder summary and then lists each step. An
    // empty ladder detail still prints "()", while the last phase, whose failure detail is empty,
    // gets no detail line. That phase has no outcome, so its failure name isn't shown either.
    const QString expectedTail
        = QStringLiteral("\n\n### 試行 1: 自動 · 3/5 09:07\n"
                         "\n"
                         "- policyVersion: nil\n"
                         "- ✓ 取得: \n"
                         "- ✕ 要約: SummarizerError.safetyPolicyRefused — 8000→4000 文字で再試行、その他のエラー→拒否\n"
                         "  - detail: the model said no\n"
                         "  - structured 8000 文字 → その他のエラー (SummarizerError.generationFailed)\n"
                         "  - plain 4000 文字 → 拒否 ()\n"
                         "- … 解析: \n");  // the section's closing empty line is the text's last line
    EXPECT_TRUE(report.endsWith(expectedTail)) << report.toStdString();
    // Only the start is compared, up to the status label, because the rest of the header isn't the
    // subject here.
    EXPECT_TRUE(report.startsWith("## Pellora 処理診断\n\n- URL: u\n- タイトル: t\n- ステータス: "));
}

TEST(ProcessingDiagnosticsLabelsTest, EveryLabelInTheFiveLanguages)
{
    // The keys are written out by hand, so a new phase, trigger or outcome has to be added here
    // before its label is checked. The 18 keys in five languages give 90 lookups.
    QStringList keys;
    for (const char* phase : {"fetching", "analyzing", "summarizing"})
        keys << QStringLiteral("diagnostics.phase.") + QLatin1String(phase);
    for (const char* trigger : {"automatic", "manualRetry", "manualResummarization", "reprocessAll", "companionResult"})
        keys << QStringLiteral("diagnostics.trigger.") + QLatin1String(trigger);
    for (const char* outcome : {"ready", "pendingSummary", "insufficient", "failed", "cancelled"})
        keys << QStringLiteral("diagnostics.outcome.") + QLatin1String(outcome);
    for (const char* outcome : {"succeeded", "inputTooLarge", "unsupportedLanguage", "refused", "other"})
        keys << QStringLiteral("diagnostics.ladder.") + QLatin1String(outcome);
    for (const QString& key : keys)
        for (const char* language : {"en", "ja", "zh-Hans", "zh-Hant", "ko"}) {
            const QString text = KitLocalization::localized(key, Locale::fromIdentifier(QLatin1String(language)));
            // An empty text and the key itself both count as a missing translation.
            EXPECT_FALSE(text.isEmpty() || text == key) << key.toStdString() << " " << language;
        }
}
