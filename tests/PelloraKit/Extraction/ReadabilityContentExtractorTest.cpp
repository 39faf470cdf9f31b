/*
 * Checks how the extractor turns an engine's answer into graded content plus a diagnostics event.
 * A fake engine takes the place of the real parser and a recording sink keeps the events, so a
 * test sets up the engine, runs the extraction to its end and then reads the returned content, the
 * recorded event or both. A completed or failed extraction leaves exactly one event, while a
 * cancelled one leaves none. The fakes are shared with the extractor through shared pointers, so a
 * test can still set them up after the extractor has been built.
 */
#include "PelloraKit/Extraction/ReadabilityContentExtractor.h"
#include "PelloraKit/Extraction/ReadabilityEngineError.h"
#include "PelloraKit/Extraction/ReadabilityExtractionError.h"
#include "tests/fixtures/PelloraKit/ExtractionTextFixtures.h"
#include "tests/fixtures/PelloraKit/PageFetchFixtures.h"
#include "tests/support/AsyncTestSupport.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using test::prose;

// Answers with a fixed result or error and remembers what it was asked.
class FakeReadabilityEngine final : public ReadabilityEngine {
public:
    // The order matters: the request is noted first, then onParse runs, and only then is the stop
    // token checked, so a stop requested inside onParse is noticed by this same call. A set error
    // wins over a set result.
    QCoro::Task<std::optional<ReadabilityResult>> parse(QString html, QUrl pageURL, std::stop_token stop) override
    {
        askedHTML = html;
        askedURL = pageURL;
        if (onParse)
            onParse();
        if (honoursStop)
            checkCancellation(stop);
        if (error)
            std::rethrow_exception(error);
        // Handed out as a copy so that result stays filled for later calls and for tests that
        // compare against it after the extraction.
        std::optional<ReadabilityResult> answer = result;
        co_return answer;
    }

    // Empty by default, which stands for an engine that found no article.
    std::optional<ReadabilityResult> result;
    std::exception_ptr error;
    std::function<void()> onParse;
    // When false, the engine answers despite a requested stop and leaves the extractor to notice
    // it.
    bool honoursStop = true;
    QString askedHTML;
    QUrl askedURL;
};

class ReadabilityContentExtractorTest : public ::testing::Test {
protected:
    // Declared ahead of the extractor because members are initialised in this order and its
    // constructor takes both pointers.
    std::shared_ptr<FakeReadabilityEngine> engine = std::make_shared<FakeReadabilityEngine>();
    std::shared_ptr<test::RecordingDiagnostics> diagnostics = std::make_shared<test::RecordingDiagnostics>();
    ReadabilityContentExtractor extractor{engine, diagnostics};
    const QUuid bookmarkID = QUuid::fromString(QStringLiteral("{6a0f4b8e-7c1d-4e2a-9b3f-1d2c3b4a5e6f}"));
    // Holds 32 characters but 33 UTF-16 units, because the final e and its combining accent count
    // as one character. The expected htmlCharacters of 32 would not match a plain QString::size().
    const QString html = QStringLiteral("<html><body>caf\u00E9 e\u0301</body></html>");

    ExtractedContent extract(std::stop_token stop = {})
    {
        return test::awaitTask(extractor.extract(FetchedPage{html, QStringLiteral("https://example.com/a")},
                                                 ProcessingDiagnosticsContext::bookmark(bookmarkID), stop));
    }

    // Joins the blocks without a separator, so three blocks of 300 give a text of exactly 900. The
    // title carries outer whitespace to show that it gets trimmed, and the true marks the block
    // list as truncated.
    static ReadabilityResult article(std::vector<QString> blocks, PageMetadata metadata = {})
    {
        QString text;
        for (const QString& block : blocks)
            text += block;
        return ReadabilityResult(QStringLiteral("  Headline \n"), text, std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt, std::move(blocks), std::nullopt, true, std::move(metadata));
    }
};

TEST_F(ReadabilityContentExtractorTest, GradesTheEngineResultAndRecordsItsMetrics)
{
    PageMetadata metadata;
    metadata.title = QStringLiteral("Meta title");
    metadata.faviconURL = QStringLiteral("https://example.com/favicon.ico");
    // A blank image address is passed on unchanged in the content, yet counts as absent in the
    // metrics, where hasImage is false.
    metadata.imageURL = QStringLiteral(" ");
    engine->result = article({prose(300, 1), prose(300, 2), prose(300, 3)}, metadata);

    const ExtractedContent content = extract();
    EXPECT_EQ(engine->askedHTML, html);
    EXPECT_EQ(engine->askedURL, QUrl(QStringLiteral("https://example.com/a")));
    // The engine's title, once trimmed, takes precedence over the one in the metadata.
    EXPECT_EQ(content.title, QStringLiteral("Headline"));
    EXPECT_EQ(content.sourceText, *engine->result->textContent);
    EXPECT_EQ(content.quality, ExtractionQuality::sufficient);
    EXPECT_EQ(content.processingProfile, ContentProcessingProfile::standardArticle);
    EXPECT_EQ(content.faviconURL, metadata.faviconURL);
    EXPECT_EQ(content.imageURL, QStringLiteral(" "));

    ASSERT_EQ(diagnostics->events.size(), 1u);
    EXPECT_EQ(diagnostics->events[0].second, ProcessingDiagnosticsContext::bookmark(bookmarkID));
    ExtractionMetrics expected{
        .htmlCharacters = 32,
        .readabilityReturnedResult = true,
        .textContentCharacters = 900,
        .textBlockCount = 3,
        .textBlocksTruncated = true,
        .substantiveTextBlockCount = 3,
        .substantiveTextBlockCharacters = 900,
        .longestTextBlockCharacters = 300,
        .quality = ExtractionQuality::sufficient,
        .processingProfile = ContentProcessingProfile::standardArticle,
        .excerptCharacters = std::nullopt,
        .hasTitle = true,
        .hasDescription = false,
        .hasImage = false,
    };
    EXPECT_EQ(diagnostics->events[0].first, ProcessingDiagnosticsEvent::extractionCompleted(expected));
}

TEST_F(ReadabilityContentExtractorTest, LongerBlurbReplacesTheDescription)
{
    const QString summary = prose(200, 1);
    struct Case {
        const char* name;
        std::optional<QString> description;
        QString expected;
    };
    // The blurb must be strictly longer to win. A description of 151 characters loses to the 200
    // of the summary. In the second case the leading space is trimmed off, 199 plus the full stop
    // makes 200, and the tie goes to the description.
    const Case cases[] = {
        {"blurb longer", prose(150, 2) + QStringLiteral("."), summary},
        {"equal length keeps the description", QStringLiteral(" ") + prose(199, 3) + QStringLiteral("."),
         prose(199, 3) + QStringLiteral(".")},
        {"no description", std::nullopt, summary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder lives through the whole loop, so without this the second round would see
        // two events.
        diagnostics->events.clear();
        PageMetadata metadata;
        metadata.description = c.description;
        // Without title, text or blocks, the source text can come only from the metadata or from
        // the JSON inside the page.
        engine->result = ReadabilityResult({}, {}, {}, {}, {}, {}, {}, {}, false, metadata);
        FetchedPage page{QStringLiteral("<script type=\"application/json\">{\"summary\":\"%1\"}</script>").arg(summary),
                         QStringLiteral("https://example.com/")};
        const ExtractedContent content = test::awaitTask(extractor.extract(page, {}, {}));
        EXPECT_EQ(content.sourceText, c.expected);
        EXPECT_EQ(content.title, std::nullopt);
        ASSERT_EQ(diagnostics->events.size(), 1u);
        const auto& metrics
            = std::get<ProcessingDiagnosticsEvent::ExtractionCompleted>(diagnostics->events[0].first.payload).metrics;
        EXPECT_EQ(metrics.excerptCharacters, 200);
        // Holds for the case without a metadata description too, so the flag follows the text that
        // was finally chosen.
        EXPECT_EQ(metrics.hasDescription, true);
        EXPECT_EQ(metrics.hasTitle, false);
        EXPECT_EQ(metrics.textContentCharacters, 0);
    }
}

TEST_F(ReadabilityContentExtractorTest, EngineFailureIsRecordedWithTheHTMLSizeAndRethrown)
{
    engine->error = std::make_exception_ptr(ReadabilityEngineError(ReadabilityEngineError::Case::timedOut));
    try {
        extract();
        FAIL() << "no error";
    } catch (const ReadabilityEngineError& error) {
        EXPECT_EQ(error.errorCase(), ReadabilityEngineError::Case::timedOut);
    }
    // When the engine throws, only the page size is known, so the other metrics keep their
    // defaults.
    ExtractionMetrics partial;
    partial.htmlCharacters = 32;
    ASSERT_EQ(diagnostics->events.size(), 1u);
    EXPECT_EQ(diagnostics->events[0].first,
              ProcessingDiagnosticsEvent::extractionFailed(
                  TechnicalFailure::from(ReadabilityEngineError(ReadabilityEngineError::Case::timedOut)), partial));
}

TEST_F(ReadabilityContentExtractorTest, NullResultThrowsNullResult)
{
    EXPECT_THROW(extract(), ReadabilityExtractionError);
    ExtractionMetrics partial;
    partial.htmlCharacters = 32;
    // Set here, unlike after an engine error, because the engine did answer, only with nothing.
    partial.readabilityReturnedResult = false;
    ASSERT_EQ(diagnostics->events.size(), 1u);
    EXPECT_EQ(
        diagnostics->events[0].first,
        ProcessingDiagnosticsEvent::extractionFailed(TechnicalFailure::from(ReadabilityExtractionError()), partial));
}

TEST_F(ReadabilityContentExtractorTest, CancellationRecordsNothing)
{
    // Stopped while the engine works: once the engine throws, once with its answer already in hand.
    for (const bool engineHonoursStop : {true, false}) {
        SCOPED_TRACE(engineHonoursStop);
        std::stop_source source;
        engine->result = article({prose(300, 1), prose(300, 2)});
        // Assigned anew in each round because the callback refers to that round's own stop source.
        engine->onParse = [&] { source.request_stop(); };
        engine->honoursStop = engineHonoursStop;
        // In the second round the engine returns its article normally, so the exception has to
        // come from a check the extractor makes after the answer arrives.
        EXPECT_THROW(extract(source.get_token()), CancellationError);
        EXPECT_TRUE(diagnostics->events.empty());
    }
}

}  // namespace
}  // namespace pellora
