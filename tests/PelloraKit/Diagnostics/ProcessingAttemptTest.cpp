/*
 * Checks how processing attempts, their phases, metrics, input contexts and technical failures are
 * compared, written as JSON and read back. JSON literals go through a small decode helper and end
 * either as a value whose members are checked or as a DecodingError, while several encodings are
 * compared as exact text, so key order and left-out keys count. An attempt is strict about its
 * required keys, whereas an input context replaces what it can't read with defaults. The later
 * tests build failures from error objects and check how their text is shortened. The tests share
 * only constants and helpers without state, so their order doesn't matter.
 */
#include "PelloraKit/Diagnostics/ProcessingAttempt.h"
#include "PelloraKit/Extraction/PageFetchError.h"
#include "platform/foundation/DecodingError.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Uuid.h"

#include <gtest/gtest.h>

using namespace pellora;

namespace {

const QUuid attemptID = *Uuid::parse(u"11111111-2222-3333-4444-555555555555");
const QUuid bookmarkID = *Uuid::parse(u"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");

// Sets no end, outcome or phases, which makes this the smallest attempt the tests need. Date
// counts seconds from the start of 2001 in UTC, so Date(1000) is written as 00:16:40 (16 * 60 +
// 40).
ProcessingAttempt runningAttempt()
{
    return {
        .id = attemptID, .bookmarkID = bookmarkID, .trigger = ProcessingTrigger::manualRetry, .startedAt = Date(1000)};
}

template <class T>
T decode(const char* json)
{
    return Json::decode<T>(QByteArray(json));
}

template <class T>
JsonValue encoded(const T& value)
{
    return value.toJson();
}

// Hands back the error's text so that a test can compare the message and not just the type. An
// exception of another type passes through and fails the test, and a read that succeeds gives "no
// failure", which matches no expected message.
std::string decodingFailure(const std::function<void()>& read)
{
    try {
        read();
    } catch (const DecodingError& error) {
        return error.contextDescription().toStdString();
    }
    return "no failure";
}

}  // namespace

TEST(ProcessingAttemptTest, RunningAttemptLeavesOutAbsentKeysAndReadsBack)
{
    const ProcessingAttempt attempt = runningAttempt();
    const JsonValue json = encoded(attempt);
    // Comparing the whole text pins the key order as well as the content. The unset end and
    // outcome have no key at all rather than a null, while the empty phases list is still written
    // because reading requires it.
    EXPECT_EQ(
        json.dump(),
        R"({"id":"11111111-2222-3333-4444-555555555555","bookmarkID":"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE","trigger":"manualRetry","startedAt":"2001-01-01T00:16:40Z","phases":[]})");
    const auto back = Json::decode<ProcessingAttempt>(Json::write(json));
    EXPECT_EQ(back, attempt);
    EXPECT_FALSE(back.duration());
}

TEST(ProcessingAttemptTest, MissingRequiredKeysAndUnknownRawTextsFailTheAttempt)
{
    // An empty phases list is accepted, as the test above shows, but a missing key is not.
    const char* withoutPhases
        = R"({"id":"11111111-2222-3333-4444-555555555555","bookmarkID":"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE","trigger":"automatic","startedAt":"2001-01-01T00:16:40Z"})";
    EXPECT_THROW(decode<ProcessingAttempt>(withoutPhases), DecodingError);
    const char* badTrigger
        = R"({"id":"11111111-2222-3333-4444-555555555555","bookmarkID":"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE","trigger":"sometimes","startedAt":"2001-01-01T00:16:40Z","phases":[]})";
    EXPECT_THROW(decode<ProcessingAttempt>(badTrigger), DecodingError);
    // Dates are read in whole seconds only, so the ".5" alone makes this otherwise valid attempt
    // fail.
    const char* fractionalDate
        = R"({"id":"11111111-2222-3333-4444-555555555555","bookmarkID":"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE","trigger":"automatic","startedAt":"2001-01-01T00:16:40.5Z","phases":[]})";
    EXPECT_THROW(decode<ProcessingAttempt>(fractionalDate), DecodingError);
    // Both raw texts are known here; what is missing is inputCharacters, which a ladder attempt
    // can't be read without.
    EXPECT_THROW(decode<LadderAttempt>(R"({"mode":"plain","outcome":"refused"})"), DecodingError);
}

TEST(ProcessingAttemptTest, PhaseRecordWritesOnlyPresentKeys)
{
    PhaseRecord record{.phase = BookmarkProcessingPhase::analyzing,
                       .startedAt = Date(0),
                       .endedAt = Date(2),
                       .outcome = PhaseOutcome::succeeded};
    EXPECT_EQ(
        encoded(record).dump(),
        R"({"phase":"analyzing","startedAt":"2001-01-01T00:00:00Z","endedAt":"2001-01-01T00:00:02Z","outcome":"succeeded"})");
    // Metrics are written as one key naming the case, with the payload under "_0". An empty
    // payload still gives both levels, and its unset members add no keys.
    record.metrics = PhaseMetrics::fetch({});
    EXPECT_EQ(encoded(record)["metrics"].dump(), R"({"fetch":{"_0":{}}})");
}

TEST(ProcessingAttemptTest, PhaseMetricsNeedsExactlyOneCaseKey)
{
    // Two known keys, one unknown key and no key all end in the same message, because what counts
    // is the number of known case keys: 2, 0 and 0 instead of 1.
    for (const char* json : {R"({"fetch":{"_0":{}},"extraction":{"_0":{}}})", R"({"other":{"_0":{}}})", "{}"})
        EXPECT_EQ(decodingFailure([&] { decode<PhaseMetrics>(json); }), "Invalid number of keys found, expected one.")
            << json;
    // The extra "note" key isn't counted, so one known case key remains and the read succeeds.
    const auto metrics = decode<PhaseMetrics>(R"({"summarization":{"_0":{"inputCharacters":12}},"note":1})");
    ASSERT_TRUE(metrics.asSummarization());
    EXPECT_EQ(metrics.asSummarization()->inputCharacters, 12);
    // The case key is there, but its payload under "_0" is not, and an absent payload isn't taken
    // as an empty one.
    EXPECT_THROW(decode<PhaseMetrics>(R"({"fetch":{}})"), DecodingError);
}

TEST(ProcessingAttemptTest, LenientAndStrictEnumeratedMetrics)
{
    // An operation text that isn't known reads as absent, and the rest of the record survives. A
    // missing attempts list likewise becomes an empty one.
    const auto summarization = decode<SummarizationMetrics>(R"({"operation":"translation","inputCharacters":5})");
    EXPECT_FALSE(summarization.operation);
    EXPECT_EQ(summarization.inputCharacters, 5);
    EXPECT_TRUE(summarization.attempts.empty());
    // Writing the value again loses the unknown text: the operation key is gone, while attempts
    // appears even though the input had none.
    EXPECT_EQ(encoded(summarization).dump(), R"({"inputCharacters":5,"attempts":[]})");
    // Leniency covers unknown texts only; a number in place of the text is still an error.
    EXPECT_THROW(decode<SummarizationMetrics>(R"({"operation":3})"), DecodingError);

    // The processing profile follows the same lenient rule as the operation above.
    const auto extraction = decode<ExtractionMetrics>(R"({"processingProfile":"longRead","htmlCharacters":9})");
    EXPECT_FALSE(extraction.processingProfile);
    EXPECT_EQ(extraction.htmlCharacters, 9);
    // Quality sits in the same record but is strict: an unknown text fails the whole read instead
    // of becoming absent.
    EXPECT_THROW(decode<ExtractionMetrics>(R"({"quality":"great"})"), DecodingError);
    EXPECT_THROW(decode<ExtractionMetrics>(R"({"processingProfile":7})"), DecodingError);

    EXPECT_FALSE(
        decode<LadderAttempt>(R"({"mode":"plain","inputCharacters":1,"outcome":"refused","detail":null})").detail);
}

TEST(ProcessingAttemptTest, EqualityAndDurationSeeEveryField)
{
    ProcessingAttempt a = runningAttempt();
    a.endedAt = Date(1001.5);
    EXPECT_EQ(a.duration(), 1.5);
    // Fills the deepest path an attempt has, from phase to metrics to ladder attempt to detail, so
    // the comparison below has to descend through every one of these levels.
    a.phases.push_back({.phase = BookmarkProcessingPhase::summarizing,
                        .startedAt = Date(1000),
                        .metrics = PhaseMetrics::summarization({.attempts = {{.detail = QStringLiteral("x")}}})});
    ProcessingAttempt b = a;
    EXPECT_EQ(a, b);
    // Changes one text at the bottom of the copy. The copy shares nothing with the first attempt,
    // so only b changes, and an equality that stopped at a higher level would miss it. std::get
    // throws if the metrics held another case.
    std::get<SummarizationMetrics>(b.phases[0].metrics->value).attempts[0].detail = QStringLiteral("y");
    EXPECT_NE(a, b);

    // The file keeps whole seconds only.
    const auto back = Json::decode<ProcessingAttempt>(Json::encode(a));
    // The end at 1001.5 is written as second 1001, so the duration read back is 1001 - 1000 = 1.0
    // and no longer 1.5.
    EXPECT_EQ(back.duration(), 1.0);
}

TEST(ProcessingInputContextTest, FeatureSetIsSanitisedNotMasked)
{
    // Builds a context around the raw value and returns what the context kept of it; the other
    // arguments don't matter here.
    const auto make = [](qint64 raw) {
        return ProcessingInputContext(SharedInputOrigin::webURL, PageCaptureDisposition::absent,
                                      ProcessingSourceKind::unknown, DiagnosticSizeBucket::none,
                                      DiagnosticCountBucket::none, SharedCaptureFeatures::fromRawValue(raw), false,
                                      false)
            .captureFeatures()
            .rawValue;
    };
    // 31 is the five lowest bits together and is kept whole. 32 is the next bit, and 33 is 32 + 1:
    // it becomes 0 and not 1, so one bit out of range drops the entire set instead of being masked
    // off.
    EXPECT_EQ(make(31), 31);
    EXPECT_EQ(make(32), 0);
    EXPECT_EQ(make(33), 0);
    // Decoding applies the same rule: 40 is 32 + 8 and gives 0, not 8. The features may come as a
    // bare number or, as in the next line, as an object holding rawValue.
    EXPECT_EQ(decode<ProcessingInputContext>(R"({"captureFeatures":40})").captureFeatures().rawValue, 0);
    EXPECT_EQ(decode<ProcessingInputContext>(R"({"captureFeatures":{"rawValue":5}})").captureFeatures().rawValue, 5);
}

TEST(ProcessingInputContextTest, DecodingNeverFails)
{
    // An empty object, an array and a bare string all read as the unknown context, so a stored
    // record with a damaged context can still be opened.
    for (const char* json : {"{}", "[1,2]", R"("text")"})
        EXPECT_EQ(Json::decode<ProcessingInputContext>(QByteArray(json), true), ProcessingInputContext::unknown())
            << json;
    // Each key falls back on its own. "Few" and "weburl" differ from the known texts only in case
    // and are still unknown, 4 and "yes" have the wrong type, and the two readable values are kept
    // beside them.
    const auto context = decode<ProcessingInputContext>(
        R"({"captureBlockCount":"Few","origin":"weburl","processingSource":4,"captureDisposition":"adopted","didFetch":"yes","didRunReadability":true})");
    EXPECT_EQ(context.captureBlockCount, DiagnosticCountBucket::none);
    EXPECT_EQ(context.origin, SharedInputOrigin::unknown);
    EXPECT_EQ(context.processingSource, ProcessingSourceKind::unknown);
    EXPECT_EQ(context.captureDisposition, PageCaptureDisposition::adopted);
    EXPECT_FALSE(context.didFetch);
    EXPECT_TRUE(context.didRunReadability);

    ProcessingInputContext stored;
    stored.processingSource = ProcessingSourceKind::storedText;
    EXPECT_EQ(Json::decode<ProcessingInputContext>(Json::encode(stored)), stored);
    // Unlike the optional members of an attempt, every key is written here, defaults included, and
    // the features take the object form.
    EXPECT_EQ(
        Json::encode(stored),
        R"({"origin":"unknown","captureDisposition":"absent","processingSource":"storedText","captureTextSize":"none","captureBlockCount":"none","captureFeatures":{"rawValue":0},"didFetch":false,"didRunReadability":false})");
}

TEST(ProcessingInputContextTest, ResolvedDerivesSourceAndFlagsOnly)
{
    // One row holds the inputs of resolved() and the three values it must derive. The name is
    // printed with a failing expectation to tell which row broke.
    struct Case {
        const char* name;
        ProcessingTrigger trigger;
        SharedInputOrigin origin;
        PageCaptureDisposition disposition;
        std::vector<BookmarkProcessingPhase> phases;
        ProcessingSourceKind source;
        bool didFetch;
        bool didRunReadability;
    };
    using P = BookmarkProcessingPhase;
    // The rows also fix which input wins. An adopted capture gives capturedDOM even under a
    // resummarisation trigger, which would otherwise give storedText, and text shared with a URL
    // counts as sharedText when there is neither a capture nor a phase.
    const std::vector<Case> cases{
        {.name = "extraction of an adopted capture",
         .trigger = ProcessingTrigger::automatic,
         .origin = SharedInputOrigin::webPageCapture,
         .disposition = PageCaptureDisposition::adopted,
         .phases = {P::analyzing},
         .source = ProcessingSourceKind::capturedDOM,
         .didFetch = false,
         .didRunReadability = true},
        {.name = "fetch only",
         .trigger = ProcessingTrigger::automatic,
         .origin = SharedInputOrigin::webPageCapture,
         .disposition = PageCaptureDisposition::insufficientThenFetched,
         .phases = {P::fetching},
         .source = ProcessingSourceKind::networkReadability,
         .didFetch = true,
         .didRunReadability = false},
        {.name = "resummarisation",
         .trigger = ProcessingTrigger::manualResummarization,
         .origin = SharedInputOrigin::webURL,
         .disposition = PageCaptureDisposition::absent,
         .phases = {},
         .source = ProcessingSourceKind::storedText,
         .didFetch = false,
         .didRunReadability = false},
        {.name = "adopted without phases",
         .trigger = ProcessingTrigger::manualResummarization,
         .origin = SharedInputOrigin::webURL,
         .disposition = PageCaptureDisposition::adopted,
         .phases = {},
         .source = ProcessingSourceKind::capturedDOM,
         .didFetch = false,
         .didRunReadability = false},
        {.name = "shared text",
         .trigger = ProcessingTrigger::automatic,
         .origin = SharedInputOrigin::textWithURL,
         .disposition = PageCaptureDisposition::absent,
         .phases = {},
         .source = ProcessingSourceKind::sharedText,
         .didFetch = false,
         .didRunReadability = false},
        {.name = "nothing known",
         .trigger = ProcessingTrigger::automatic,
         .origin = SharedInputOrigin::webURL,
         .disposition = PageCaptureDisposition::absent,
         .phases = {},
         .source = ProcessingSourceKind::unknown,
         .didFetch = false,
         .didRunReadability = false},
    };
    for (const Case& c : cases) {
        // Starts from a source and two flags that are wrong for most rows, so resolved() has to
        // overwrite them: a row expecting false would fail if the initial true were carried over.
        // The size, count and features are distinct values that must come through unchanged.
        const ProcessingInputContext context(c.origin, c.disposition, ProcessingSourceKind::sharedText,
                                             DiagnosticSizeBucket::medium, DiagnosticCountBucket::many,
                                             SharedCaptureFeatures::fromRawValue(9), true, true);
        std::vector<PhaseRecord> phases;
        // The phases are all marked failed, which shows that the flags depend on a phase having
        // been started and not on how it ended.
        for (P phase : c.phases)
            phases.push_back({.phase = phase, .startedAt = Date(0), .outcome = PhaseOutcome::failed});
        const ProcessingInputContext resolved = context.resolved(c.trigger, phases);
        EXPECT_EQ(resolved.processingSource, c.source) << c.name;
        EXPECT_EQ(resolved.didFetch, c.didFetch) << c.name;
        EXPECT_EQ(resolved.didRunReadability, c.didRunReadability) << c.name;
        EXPECT_EQ(resolved.origin, c.origin) << c.name;
        EXPECT_EQ(resolved.captureDisposition, c.disposition) << c.name;
        EXPECT_EQ(resolved.captureTextSize, DiagnosticSizeBucket::medium) << c.name;
        EXPECT_EQ(resolved.captureBlockCount, DiagnosticCountBucket::many) << c.name;
        EXPECT_EQ(resolved.captureFeatures().rawValue, 9) << c.name;
    }
}

namespace {
// Returns a description chosen by the test and an empty case name, so the length limit, the empty
// detail and the name without a case can each be provoked.
class LongError final : public Error {
public:
    explicit LongError(QString description) : description_(std::move(description)) {}
    QString typeName() const override { return QStringLiteral("LongError"); }
    QString caseName() const override { return {}; }
    QString debugDescription() const override { return description_; }

private:
    QString description_;
};
}  // namespace

TEST(TechnicalFailureTest, NamesAndDetailOfAnError)
{
    const auto fetch = TechnicalFailure::from(PageFetchError::httpStatus(404));
    EXPECT_EQ(fetch.typeName, "PageFetchError");
    EXPECT_EQ(fetch.caseName, "httpStatus");
    EXPECT_EQ(fetch.detail, "httpStatus(404)");
    EXPECT_EQ(fetch.qualifiedName(), "PageFetchError.httpStatus");

    // The description has 250 characters and the detail keeps 200. With no case name, the
    // qualified name is the type name alone, without a trailing dot.
    const auto longFailure = TechnicalFailure::from(LongError(QString(250, QLatin1Char('x'))));
    EXPECT_EQ(longFailure.detail->size(), 200);
    EXPECT_EQ(longFailure.qualifiedName(), "LongError");

    // An empty description counts as no detail, so the JSON has no detail key either.
    const auto empty = TechnicalFailure::from(LongError(QString()));
    EXPECT_FALSE(empty.detail);
    EXPECT_FALSE(empty.toJson().contains("detail"));

    // A standard exception arrives as an exception_ptr. Its type name is given without the
    // namespace, and it has no case name.
    const auto other = TechnicalFailure::from(std::make_exception_ptr(std::runtime_error("boom")));
    EXPECT_EQ(other.typeName, "runtime_error");
    EXPECT_EQ(other.caseName, "");
}

TEST(TechnicalFailureTest, DetailKeepsOnlySchemeAndHostOfUrls)
{
    // Both addresses lie in the middle of a sentence, so they must be found and shortened without
    // touching the words around them. User, port, path, query and fragment go, as does the lone
    // slash of the second.
    const auto failure = TechnicalFailure::from(LongError(
        QStringLiteral("failed https://user:pw@example.com:8443/private/path?token=secret#x and http://b.test/")));
    EXPECT_EQ(failure.detail, "failed https://example.com and http://b.test");
}

TEST(TechnicalFailureTest, JsonNeedsBothNames)
{
    // An empty case name is a valid value, but leaving out its key is an error. A null detail
    // reads as absent.
    EXPECT_THROW(decode<TechnicalFailure>(R"({"typeName":"X"})"), DecodingError);
    EXPECT_FALSE(decode<TechnicalFailure>(R"({"typeName":"X","caseName":"","detail":null})").detail);
}
