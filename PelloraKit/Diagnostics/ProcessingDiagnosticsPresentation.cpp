/*
 * Produces the short display texts for attempts, phases and their metrics. The label functions
 * look up localized names by a key built from the raw text, whereas the summaries combine those
 * names with fixed Japanese wording and formatted numbers. phaseSummary() picks a detail function
 * by the kind of metrics, and summarization goes on to ladderSummary(), which condenses the whole
 * chain of tries into one phrase. Measurements that are absent are left out instead of shown as
 * zero. Nothing is kept between calls.
 */
#include "PelloraKit/Diagnostics/ProcessingDiagnosticsPresentation.h"

#include "PelloraKit/Library/KitLocalization.h"

#include <algorithm>

namespace pellora::ProcessingDiagnosticsPresentation {

namespace {

// The raw text is part of the key, for example "diagnostics.trigger.manualRetry", so renaming a
// raw text also breaks its lookup.
QString label(const char* family, const QString& raw, const std::optional<Locale>& locale)
{
    return KitLocalization::localized(QStringLiteral("diagnostics.") + QLatin1String(family) + QLatin1Char('.') + raw,
                                      locale);
}

QString plain(qint64 value)
{
    return QString::number(value);
}

// "M/d HH:mm" in the current time zone.
QString startTime(Date date)
{
    const GregorianComponents c = KitLocalization::localeProvider()->currentTimeZone().components(date);
    // Month and day are not padded, hour and minute are filled to two digits: 7 March at five past
    // nine gives "3/7 09:05".
    return QStringLiteral("%1/%2 %3:%4")
        .arg(c.month)
        .arg(c.day)
        .arg(c.hour, 2, 10, QLatin1Char('0'))
        .arg(c.minute, 2, 10, QLatin1Char('0'));
}

// Status 200, type text/html and 12288 bytes give "HTTP 200 text/html 12KB". With no field set the
// result is empty, which phaseSummary() relies on to leave out its dash.
QString fetchDetail(const FetchMetrics& m)
{
    QStringList items;
    if (m.httpStatus)
        items << QStringLiteral("HTTP ") + plain(*m.httpStatus);
    if (m.mimeType)
        items << *m.mimeType;
    if (m.receivedBytes)
        items << byteCount(*m.receivedBytes);
    if (m.redirectCount)
        items << QStringLiteral("リダイレクト") + plain(*m.redirectCount);
    return items.join(QLatin1Char(' '));
}

QString extractionDetail(const ExtractionMetrics& m)
{
    // Comparing the optional with false holds only when a value is present and false. An absent
    // value falls through to the measurements.
    if (m.readabilityReturnedResult == false)
        return QStringLiteral("Readability が本文を返しませんでした");
    QStringList items;
    if (m.textContentCharacters)
        items << QStringLiteral("本文 ") + formattedCount(*m.textContentCharacters) + QStringLiteral(" 文字");
    // The note about truncation hangs on the block count and does not appear without it.
    if (m.textBlockCount)
        items << formattedCount(*m.textBlockCount) + QStringLiteral(" ブロック")
                + (m.textBlocksTruncated == true ? QStringLiteral("（上限で打ち切り）") : QString());
    // The excerpt length is shown for two profiles only. The profile has one value, so at most one
    // of these two items is added.
    if (m.excerptCharacters && m.processingProfile == ContentProcessingProfile::conciseBulletin)
        items << QStringLiteral("簡潔な速報・要旨 ") + formattedCount(*m.excerptCharacters) + QStringLiteral(" 文字");
    if (m.excerptCharacters && m.processingProfile == ContentProcessingProfile::incompleteBlurb)
        items << QStringLiteral("途中切れ要旨 ") + formattedCount(*m.excerptCharacters) + QStringLiteral(" 文字");
    // Needs both numbers, since the item is a single phrase of count and size.
    if (m.substantiveTextBlockCount && m.substantiveTextBlockCharacters)
        items << QStringLiteral("実質 ") + plain(*m.substantiveTextBlockCount) + QStringLiteral(" ブロック・")
                + formattedCount(*m.substantiveTextBlockCharacters) + QStringLiteral(" 文字");
    if (m.longestTextBlockCharacters)
        items << QStringLiteral("最長 ") + formattedCount(*m.longestTextBlockCharacters) + QStringLiteral(" 文字");
    if (m.quality)
        items << (*m.quality == ExtractionQuality::sufficient ? QStringLiteral("十分") : QStringLiteral("不足"));
    return items.join(QStringLiteral(" / "));
}

QString summarizationDetail(const SummarizationMetrics& m, std::optional<PhaseOutcome> outcome)
{
    if (auto ladder = ladderSummary(m); ladder && !ladder->isEmpty())
        return *ladder;
    // Without ladder attempts, the input size is shown only for a phase that succeeded; a running
    // or failed one gets an empty text.
    if (outcome == PhaseOutcome::succeeded && m.inputCharacters)
        return QStringLiteral("入力 ") + formattedCount(*m.inputCharacters) + QStringLiteral(" 文字");
    return {};
}

}  // namespace

QString phaseLabel(BookmarkProcessingPhase phase, const std::optional<Locale>& locale)
{
    return label("phase", toRaw(phase), locale);
}

QString triggerLabel(ProcessingTrigger trigger, const std::optional<Locale>& locale)
{
    return label("trigger", toRaw(trigger), locale);
}

QString outcomeLabel(ProcessingAttemptOutcome outcome, const std::optional<Locale>& locale)
{
    return label("outcome", toRaw(outcome), locale);
}

QString ladderOutcomeLabel(LadderAttempt::Outcome outcome, const std::optional<Locale>& locale)
{
    return label("ladder", toRaw(outcome), locale);
}

QString formattedCount(qint64 value)
{
    // Negating the smallest qint64 directly would overflow. Adding 1 first, negating and then
    // adding 1 as unsigned yields its magnitude: -5 becomes -4, then 4, then 5.
    const QString digits = QString::number(value < 0 ? -(value + 1) + 1ULL : quint64(value));
    QString grouped;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the number of digits left is a multiple of three. For 1234567
        // that is at i = 1 and i = 4, giving "1,234,567"; the test for i > 0 prevents a leading
        // comma in "123".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += QLatin1Char(',');
        grouped += digits[i];
    }
    return value < 0 ? QLatin1Char('-') + grouped : grouped;
}

QString byteCount(qint64 bytes)
{
    if (bytes <= 1023)
        return plain(bytes) + QLatin1Char('B');
    // Integer division drops the remainder, so 1536 shows as "1KB" and 1048575 as "1023KB". From
    // 1048576 on the text has one decimal, starting at "1.0MB".
    if (bytes <= 1048575)
        return plain(bytes / 1024) + QStringLiteral("KB");
    return QString::asprintf("%.1fMB", double(bytes) / 1024.0 / 1024.0);
}

QString attemptSummary(const ProcessingAttempt& attempt)
{
    // Trigger and start are always there; a running attempt has neither duration nor outcome and
    // shows just these two parts.
    QStringList parts{triggerLabel(attempt.trigger), startTime(attempt.startedAt)};
    if (const auto duration = attempt.duration())
        parts << QString::asprintf("%.1f", *duration) + QStringLiteral("秒");
    if (attempt.outcome)
        parts << outcomeLabel(*attempt.outcome);
    return parts.join(QStringLiteral(" · "));
}

std::optional<QString> ladderSummary(const SummarizationMetrics& metrics)
{
    const std::vector<LadderAttempt>& attempts = metrics.attempts;
    // Has to come before attempts.back() below, which is undefined on an empty vector. The caller
    // takes the empty optional as a cue to use its own fallback.
    if (attempts.empty())
        return std::nullopt;
    QStringList counts;
    for (const LadderAttempt& attempt : attempts)
        counts << plain(attempt.inputCharacters);
    // Input sizes in the order tried, without digit grouping, such as "8000→4000→2000".
    const QString chain = counts.join(QStringLiteral("→"));
    const LadderAttempt& last = attempts.back();
    const QString retried = QStringLiteral(" 文字で再試行、");
    // The last attempt decides whether the run as a whole counts as a success.
    if (last.outcome != LadderAttempt::Outcome::succeeded) {
        const bool allSame = std::all_of(attempts.begin(), attempts.end(),
                                         [&](const LadderAttempt& a) { return a.outcome == last.outcome; });
        if (allSame)
            return chain + retried + QStringLiteral("すべて") + ladderOutcomeLabel(last.outcome);
        // Mixed outcomes are listed one by one in the same order as the sizes, so the two chains
        // can be read side by side.
        QStringList labels;
        for (const LadderAttempt& attempt : attempts)
            labels << ladderOutcomeLabel(attempt.outcome);
        return chain + retried + labels.join(QStringLiteral("→"));
    }
    if (attempts.size() == 1)
        return QStringLiteral("入力 ") + formattedCount(last.inputCharacters) + QStringLiteral(" 文字で成功");
    // Tested ahead of the search for a plain attempt, because a run that went through plain and
    // ended in plainCategory would match both.
    if (last.mode == LadderAttempt::Mode::plainCategory)
        return QStringLiteral("プレーン要約を保持して成功（") + chain + QStringLiteral(" 文字）");
    const bool anyPlain = std::any_of(attempts.begin(), attempts.end(),
                                      [](const LadderAttempt& a) { return a.mode == LadderAttempt::Mode::plain; });
    // Success came with the last attempt, so the number of attempts is also the number of the
    // successful try: three entries read "3 回目で成功".
    if (!anyPlain)
        return chain + retried + plain(qint64(attempts.size())) + QStringLiteral(" 回目で成功");
    return QStringLiteral("プレーン要約経由で成功（") + chain + QStringLiteral(" 文字）");
}

QString phaseSummary(const PhaseRecord& phase)
{
    QString detail;
    // The last branch dereferences asSummarization() without a test and so relies on metrics being
    // one of exactly three kinds. A fourth kind would need its own branch before it.
    if (phase.metrics) {
        if (const auto* fetch = phase.metrics->asFetch())
            detail = fetchDetail(*fetch);
        else if (const auto* extraction = phase.metrics->asExtraction())
            detail = extractionDetail(*extraction);
        else
            detail = summarizationDetail(*phase.metrics->asSummarization(), phase.outcome);
    }
    // The failure name leads and any detail follows the dash. A failure stored on a phase whose
    // outcome is not failed is not shown.
    if (phase.outcome == PhaseOutcome::failed && phase.failure)
        return detail.isEmpty() ? phase.failure->qualifiedName()
                                : phase.failure->qualifiedName() + QStringLiteral(" — ") + detail;
    return detail;
}

}  // namespace pellora::ProcessingDiagnosticsPresentation
