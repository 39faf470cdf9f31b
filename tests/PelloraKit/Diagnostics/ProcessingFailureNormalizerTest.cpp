/*
 * Checks how a processing attempt is reduced to a small set of fixed labels and a SHA-256
 * fingerprint, so that like failures get the same value. Helpers build attempts out of phases,
 * normalize() turns them into a record or nothing, and the tests compare labels, the canonical
 * string and the hash. The later tests cover the pieces separately: naming of error types, size
 * and status buckets, the ladder signature and its budgets. A decoder test closes the loop by
 * altering one JSON key at a time, since decoding recomputes the fingerprint and refuses a record
 * that no longer matches it.
 */
#include "PelloraKit/Diagnostics/ProcessingFailureNormalizer.h"
#include "PelloraKit/Diagnostics/ProcessingAttempt.h"
#include "platform/foundation/DecodingError.h"
#include "platform/foundation/EncodingError.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/records/RecordStoreError.h"

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Uuid.h"
#include <cerrno>

#include <gtest/gtest.h>

using namespace pellora;
namespace N = ProcessingFailureNormalizer;

namespace {

// An empty outcome stands for a phase still open. The dates are fixed because the tests here do
// not depend on them.
PhaseRecord phase(BookmarkProcessingPhase kind, std::optional<PhaseOutcome> outcome,
                  std::optional<TechnicalFailure> failure = {}, std::optional<PhaseMetrics> metrics = {})
{
    return {.phase = kind,
            .startedAt = Date(10),
            .endedAt = Date(11),
            .outcome = outcome,
            .metrics = metrics,
            .failure = failure};
}

// The ids are random on each call, so a golden fingerprint can only match if ids stay out of it.
ProcessingAttempt attempt(std::optional<ProcessingAttemptOutcome> outcome, std::vector<PhaseRecord> phases = {})
{
    return {.id = Uuid::random(),
            .bookmarkID = Uuid::random(),
            .trigger = ProcessingTrigger::automatic,
            .startedAt = Date(10),
            .endedAt = Date(20),
            .outcome = outcome,
            .phases = std::move(phases)};
}

// fetching (succeeded, 404), analyzing (failed with ReadabilityEngineError.timedOut), summarizing (open).
ProcessingAttempt readabilityTimeout()
{
    using P = BookmarkProcessingPhase;
    // The open phase comes last and the 404 sits on a phase that succeeded. A normalizer that just
    // took the last phase, or read the status from the failed one, would give different labels.
    return attempt(ProcessingAttemptOutcome::failed,
                   {phase(P::fetching, PhaseOutcome::succeeded, {}, PhaseMetrics::fetch({.httpStatus = 404})),
                    phase(P::analyzing, PhaseOutcome::failed,
                          TechnicalFailure{QStringLiteral("ReadabilityEngineError"), QStringLiteral("timedOut"),
                                           QStringLiteral("detail text")}),
                    phase(P::summarizing, std::nullopt)});
}

// Takes a character count, not a size label; the signature turns the count into short, medium or
// long.
LadderAttempt ladder(LadderAttempt::Mode mode, LadderAttempt::Outcome outcome, qint64 characters)
{
    return {.mode = mode, .inputCharacters = characters, .outcome = outcome};
}

// Gives the decoder's complaint as text, or "decoded" on success, so both results can be compared
// with the same EXPECT_EQ. Exceptions other than DecodingError pass through and fail the test.
std::string decodingFailure(const JsonValue& json)
{
    try {
        JsonReader(json).decode<NormalizedProcessingFailure>();
    } catch (const DecodingError& error) {
        return error.contextDescription().toStdString();
    }
    return "decoded";
}

}  // namespace

TEST(ProcessingFailureNormalizerTest, OnlyFailedAndInsufficientAttemptsNormalise)
{
    using O = ProcessingAttemptOutcome;
    // Carries a failed phase on purpose: the four outcomes below must yield nothing because of the
    // outcome itself, not for want of a failure.
    const auto fetchFailed = phase(BookmarkProcessingPhase::fetching, PhaseOutcome::failed);
    for (auto outcome :
         {std::optional(O::ready), std::optional(O::pendingSummary), std::optional(O::cancelled), std::optional<O>()})
        EXPECT_FALSE(N::normalize(attempt(outcome, {fetchFailed})));
    // A failed attempt without phases has nothing to classify and gives no record.
    EXPECT_FALSE(N::normalize(attempt(O::failed)));

    // Insufficient content needs no failed phase. The record is still produced, with a type and
    // case of its own and placeholder labels in the other fields checked here.
    const auto insufficient = N::normalize(attempt(O::insufficient));
    ASSERT_TRUE(insufficient);
    EXPECT_EQ(insufficient->failedPhase, "none");
    EXPECT_EQ(insufficient->failureType, "ProcessingFailure");
    EXPECT_EQ(insufficient->failureCase, "InsufficientContent");
    EXPECT_EQ(insufficient->operation, "none");
    EXPECT_EQ(insufficient->httpStatusClass, "none");
    EXPECT_EQ(insufficient->ladderSignature, "none");
    EXPECT_EQ(insufficient->inputOrigin, "unknown");
    EXPECT_EQ(insufficient->captureDisposition, "absent");

    // The phase failed but carries no TechnicalFailure, so a generic case name stands in.
    const auto unclassified = N::normalize(attempt(O::failed, {fetchFailed}));
    ASSERT_TRUE(unclassified);
    EXPECT_EQ(unclassified->failureCase, "UnclassifiedProcessingFailure");
}

TEST(ProcessingFailureNormalizerTest, ChosenPhaseAndGoldenFingerprint)
{
    const auto failure = N::normalize(readabilityTimeout());
    ASSERT_TRUE(failure);
    // The failed phase is picked although an open one follows it.
    EXPECT_EQ(failure->failedPhase, "analyzing");
    EXPECT_EQ(failure->failureType, "ReadabilityEngineError");
    EXPECT_EQ(failure->failureCase, "timedOut");
    EXPECT_EQ(failure->operation, "none");
    // The class comes from the fetching phase, which succeeded; 404 falls into the four hundreds.
    EXPECT_EQ(failure->httpStatusClass, "4xx");
    const QString separator(QChar(0x1F));
    // Sixteen fields joined by the control character U+001F. Their order is part of the hash
    // input, so moving, adding or renaming one changes the fingerprints. The failure's "detail
    // text" is absent here.
    EXPECT_EQ(failure->canonicalPayload().canonicalString(),
              QStringList({"1", "analyzing", "none", "ReadabilityEngineError", "timedOut", "4xx", "none", "none",
                           "none", "unknown", "absent", "unknown", "none", "none", "0", "none"})
                  .join(separator));
    // printf
    // '1\x1fanalyzing\x1fnone\x1fReadabilityEngineError\x1ftimedOut\x1f4xx\x1fnone\x1fnone\x1fnone\x1funknown\x1fabsent\x1funknown\x1fnone\x1fnone\x1f0\x1fnone'
    // | sha256sum
    EXPECT_EQ(failure->fingerprint, "b54abbe2f5e1e7896578c869545025fd659678fca05ba022a2da078c7666a407");
}

TEST(ProcessingFailureNormalizerTest, EveryFieldOfARichFailureInTheGoldenCanonicalOrder)
{
    using P = BookmarkProcessingPhase;
    using M = LadderAttempt::Mode;
    using L = LadderAttempt::Outcome;
    // Fills the fields that the previous test leaves at their placeholders. On the way into the
    // canonical string "PelloraKit.SummarizerError" loses its prefix, generationFailed("x") loses
    // its argument, sufficient becomes "usable", conciseBulletin becomes "concise" and 5000
    // characters become "long".
    ProcessingAttempt rich = attempt(
        ProcessingAttemptOutcome::failed,
        {phase(P::fetching, PhaseOutcome::succeeded, {}, PhaseMetrics::fetch({.httpStatus = 200})),
         phase(P::analyzing, PhaseOutcome::succeeded, {},
               PhaseMetrics::extraction({.quality = ExtractionQuality::sufficient,
                                         .processingProfile = ContentProcessingProfile::conciseBulletin})),
         phase(P::summarizing, PhaseOutcome::failed,
               TechnicalFailure{
                   QStringLiteral("PelloraKit.SummarizerError"), QStringLiteral("generationFailed(\"x\")"), {}},
               PhaseMetrics::summarization(
                   {.operation = AIProcessingOperation::summarization,
                    .inputCharacters = 5000,
                    .attempts = {ladder(M::structured, L::refused, 8000), ladder(M::plain, L::succeeded, 400)}}))});
    rich.trigger = ProcessingTrigger::reprocessAll;
    rich.extractionPolicyVersion = 7;
    rich.inputContext = ProcessingInputContext(
        SharedInputOrigin::webPageCapture, PageCaptureDisposition::adopted, ProcessingSourceKind::capturedDOM,
        DiagnosticSizeBucket::medium, DiagnosticCountBucket::few, SharedCaptureFeatures::fromRawValue(5), true, true);
    const auto failure = N::normalize(rich);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->firstSeenTrigger, "reprocessAll");
    EXPECT_EQ(failure->extractionPolicyVersion, 7);
    // Each rung gives mode, outcome and size, in the order tried: 8000 characters are long, 400
    // are medium.
    EXPECT_EQ(failure->ladderSignature, "structured:refused:long,plain:succeeded:medium");
    // printf
    // '1\x1fsummarizing\x1fsummarization\x1fSummarizerError\x1fgenerationFailed\x1f2xx\x1fusable\x1fconcise\x1fstructured:refused:long,plain:succeeded:medium\x1fwebPageCapture\x1fadopted\x1fcapturedDOM\x1fmedium\x1ffew\x1f5\x1flong'
    // | sha256sum
    EXPECT_EQ(failure->fingerprint, "4aa6a12da505be32943ef886d7879637cfa45c0ae34c95552ca5f7428de7eaef");

    // Trigger, policy version, dates, identifiers and failure details stay out of the fingerprint.
    ProcessingAttempt other = rich;
    // Changes the values that must not influence the hash, leaving the rest of the attempt as it
    // was.
    other.id = Uuid::random();
    other.trigger = ProcessingTrigger::manualRetry;
    other.extractionPolicyVersion = 8;
    other.startedAt = Date(99);
    other.phases[2].failure->detail = QStringLiteral("something else");
    const auto same = N::normalize(other);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->fingerprint, failure->fingerprint);
    // Version 8 is dropped from the record where 7 was kept, yet the attempt still normalises.
    EXPECT_FALSE(same->extractionPolicyVersion);

    // This trigger alone suppresses the record, although the same failed attempt gave one a moment
    // ago.
    other.trigger = ProcessingTrigger::companionResult;
    EXPECT_FALSE(N::normalize(other));
}

// Both names are mapped to a bounded vocabulary, so free text from an error cannot reach the
// fingerprint. Known types keep their listed cases, a few platform types report "unknown" whatever
// their case, and other names must be a plain identifier ending in Error or Failure with something
// before the suffix.
TEST(ProcessingFailureNormalizerTest, FailureTypeAndCaseTable)
{
    struct Case {
        const char* type;
        const char* caseName;
        const char* expectedType;
        const char* expectedCase;
    };
    // With "Error" appended this makes an 86-character name. It has the right form otherwise, so
    // its length is what gets it refused.
    const QString longPiece(81, QLatin1Char('a'));
    // Rows worth comparing: a module prefix is cut from the type, but "OtherKit." also costs
    // PageFetchError its known cases. An empty case gives "none" for PageFetchError, while
    // DecodingError turns it into "UnknownFailure". An argument such as "(404)" is removed before
    // the case is looked up.
    const std::vector<Case> cases{
        {"PelloraKit.PageFetchError", "httpStatus", "PageFetchError", "httpStatus"},
        {"PageFetchError", "httpStatus(404)", "PageFetchError", "httpStatus"},
        {"PageFetchError", "somethingNew", "PageFetchError", "UnknownFailure"},
        {"OtherKit.PageFetchError", "httpStatus", "PageFetchError", "UnknownFailure"},
        {"OtherKit.PageFetchError", "", "PageFetchError", "none"},
        {"Foundation.URLError", "timedOut", "URLError", "unknown"},
        {"URLError", "", "URLError", "unknown"},
        {"CocoaError", "noSuchFile", "CocoaError", "unknown"},
        {"SwiftData.SwiftDataError", "x", "PersistenceError", "unknown"},
        {"SwiftDataError", "x", "PersistenceError", "unknown"},
        {"WKError", "x", "WKError", "unknown"},
        {"Foundation.DecodingError", "keyNotFound", "DecodingError", "keyNotFound"},
        {"DecodingError", "other", "DecodingError", "UnknownFailure"},
        {"DecodingError", "", "DecodingError", "UnknownFailure"},
        {"Swift.EncodingError", "invalidValue", "EncodingError", "invalidValue"},
        {"CompanionWorkerFailure", "generation_busy", "CompanionWorkerFailure", "generation_busy"},
        {"CompanionWorkerFailure", "generation_sleepy", "CompanionWorkerFailure", "UnknownFailure"},
        {"MyModule.ThingError", "broken", "ThingError", "UnknownFailure"},
        {"ThingFailure", "", "ThingFailure", "none"},
        {"Error", "x", "UnknownFailure", "UnknownFailure"},
        {"Failure", "x", "UnknownFailure", "UnknownFailure"},
        {"Thing", "x", "UnknownFailure", "UnknownFailure"},
        {"9ThingError", "x", "UnknownFailure", "UnknownFailure"},
        {"Box<Int>Error", "x", "UnknownFailure", "UnknownFailure"},
        {"Thing Error", "x", "UnknownFailure", "UnknownFailure"},
    };
    for (const Case& c : cases) {
        const auto [type, caseName] = N::failureTypeAndCase(QLatin1String(c.type), QLatin1String(c.caseName));
        // The row is printed on a mismatch, as the loop otherwise hides which entry failed.
        EXPECT_EQ(type, QLatin1String(c.expectedType)) << c.type << " " << c.caseName;
        EXPECT_EQ(caseName, QLatin1String(c.expectedCase)) << c.type << " " << c.caseName;
    }
    EXPECT_EQ(
        N::failureTypeAndCase(QStringLiteral("Mod.") + longPiece + QStringLiteral("Error"), QStringLiteral("x")).first,
        "UnknownFailure");
}

TEST(ProcessingFailureNormalizerTest, BucketsOfStatusAndInputSize)
{
    // The result is dereferenced unchecked; that holds because a failed attempt with a failed
    // phase does normalise.
    const auto statusClass = [](qint64 status) {
        auto a = attempt(ProcessingAttemptOutcome::failed,
                         {phase(BookmarkProcessingPhase::fetching, PhaseOutcome::failed, {},
                                PhaseMetrics::fetch({.httpStatus = status}))});
        return N::normalize(a)->httpStatusClass;
    };
    // Probes both sides of each end: 200 to 599 map to their hundred, while 199 and 600 fall
    // outside and give "none".
    EXPECT_EQ(statusClass(199), "none");
    EXPECT_EQ(statusClass(200), "2xx");
    EXPECT_EQ(statusClass(599), "5xx");
    EXPECT_EQ(statusClass(600), "none");

    const auto inputSize = [](qint64 characters) {
        auto a = attempt(ProcessingAttemptOutcome::failed,
                         {phase(BookmarkProcessingPhase::summarizing, PhaseOutcome::failed, {},
                                PhaseMetrics::summarization({.inputCharacters = characters}))});
        return N::normalize(a)->summarizationInputSize;
    };
    // Zero counts as no input. Medium begins at 400 and long at 4000, so 399 and 3999 are the last
    // values of the buckets below.
    EXPECT_EQ(inputSize(0), "none");
    EXPECT_EQ(inputSize(399), "short");
    EXPECT_EQ(inputSize(400), "medium");
    EXPECT_EQ(inputSize(3999), "medium");
    EXPECT_EQ(inputSize(4000), "long");
}

// Two budgets apply, 32 entries and 1024 bytes, and whichever is reached first cuts the list and
// adds a closing "truncated" marker.
TEST(ProcessingFailureNormalizerTest, LadderSignatureBudgets)
{
    using M = LadderAttempt::Mode;
    using L = LadderAttempt::Outcome;
    // "plain:refused:short" has 19 bytes, so 32 entries and 31 commas take 639. The byte budget is
    // far off, and what is tested is the entry count.
    const std::vector<LadderAttempt> short32(32, ladder(M::plain, L::refused, 10));
    const QString exact = N::ladderSignature(short32);
    EXPECT_EQ(exact.split(',').size(), 32);
    EXPECT_FALSE(exact.endsWith("truncated"));
    EXPECT_TRUE(N::isValidLadderSignature(exact));

    const std::vector<LadderAttempt> short33(33, ladder(M::plain, L::refused, 10));
    const QStringList over = N::ladderSignature(short33).split(',');
    // 32 entries are kept and the marker is the 33rd piece; it does not take the place of an
    // entry.
    EXPECT_EQ(over.size(), 33);
    EXPECT_EQ(over.last(), "truncated");

    // 40-byte entries: 24 of them with the marker fit into 1024 bytes, 25 would not.
    const std::vector<LadderAttempt> wide(32, ladder(M::plainCategory, L::unsupportedLanguage, 500));
    const QString cut = N::ladderSignature(wide);
    EXPECT_LE(cut.toUtf8().size(), 1024);
    // 24 entries with commas take 983 bytes, and ",truncated" brings that to 993. A 25th entry
    // would fill exactly 1024 and leave no room for the marker, so there are 25 pieces including
    // it.
    EXPECT_EQ(cut.split(',').size(), 25);
    EXPECT_TRUE(cut.endsWith(",truncated"));
    EXPECT_TRUE(N::isValidLadderSignature(cut));
    EXPECT_EQ(N::ladderSignature({}), "none");

    // In turn: a marker with no entry before it, too few parts, too many parts, an unknown size,
    // an empty string, a trailing comma and a repeated marker.
    for (const char* invalid : {"truncated", "plain:refused", "plain:refused:short:x", "plain:refused:huge", "",
                                "plain:refused:short,", "plain:refused:short,truncated,truncated"})
        EXPECT_FALSE(N::isValidLadderSignature(QLatin1String(invalid))) << invalid;
}

TEST(ProcessingFailureNormalizerTest, ValidatingDecoder)
{
    const auto failure = *N::normalize(readabilityTimeout());
    const JsonValue json = failure.toJson();
    EXPECT_EQ(JsonReader(json).decode<NormalizedProcessingFailure>(), failure);

    // Works on a copy of the JSON, so each check below differs from a valid record in one key
    // only.
    const auto changed = [&](const char* key, JsonValue value) {
        JsonValue copy = json;
        copy[key] = std::move(value);
        return decodingFailure(copy);
    };
    const std::string invalid = "Invalid normalized processing failure";
    // The fingerprint must be lower-case hex; the same digits in capitals are refused as
    // malformed.
    EXPECT_EQ(changed("fingerprint", failure.fingerprint.toUpper().toStdString()), invalid);
    EXPECT_EQ(changed("captureFeatures", 32), invalid);
    // Normalising leaves version 8 out, so a record that contains it is not accepted either. The
    // same goes for the companionResult trigger below.
    EXPECT_EQ(changed("extractionPolicyVersion", 8), invalid);
    EXPECT_EQ(changed("failureType", "ThingError"), invalid);  // its case is "timedOut"
    EXPECT_EQ(changed("firstSeenTrigger", "companionResult"), invalid);
    // "summarization" is a valid operation, so the field check passes. The hash recomputed over
    // the changed canonical string then differs from the stored one, hence the other message.
    EXPECT_EQ(changed("operation", "summarization"), "Fingerprint does not match canonical processing failure");
    // The trigger is not part of the canonical string, so another permitted value still decodes.
    EXPECT_EQ(changed("firstSeenTrigger", "manualRetry"), "decoded");

    JsonValue missing = json;
    // A required key may not be left out, even though "none" would be a legal value for it.
    missing.erase("ladderSignature");
    EXPECT_THROW(JsonReader(missing).decode<NormalizedProcessingFailure>(), DecodingError);
    // An absent version is omitted from the JSON and not written as null.
    EXPECT_FALSE(json.contains("extractionPolicyVersion"));
}

// Runs real error objects through TechnicalFailure::from and then through the name table. File
// system and record store errors must end up under the same type names as the aliases, or equal
// failures would get different fingerprints.
TEST(ProcessingFailureNormalizerTest, PlatformErrorsOfThisSystemUseTheAliasNames)
{
    const std::vector<std::pair<TechnicalFailure, const char*>> cases{
        {TechnicalFailure::from(FileSystemError(QStringLiteral("open"), QStringLiteral("/x"), ENOENT)), "CocoaError"},
        {TechnicalFailure::from(RecordStoreError(RecordStoreError::Case::sqlite, 5, QStringLiteral("busy"))),
         "PersistenceError"},
        {TechnicalFailure::from(DecodingError(DecodingError::Case::keyNotFound, {}, QStringLiteral("x"))),
         "DecodingError"},
        {TechnicalFailure::from(EncodingError({}, QStringLiteral("x"))), "EncodingError"},
    };
    for (const auto& [failure, type] : cases)
        EXPECT_EQ(N::failureTypeAndCase(failure.typeName, failure.caseName).first, QLatin1String(type)) << type;
    const auto decoding
        = TechnicalFailure::from(DecodingError(DecodingError::Case::keyNotFound, {}, QStringLiteral("x")));
    // The case survives the conversion too, spelled as the table expects it.
    EXPECT_EQ(N::failureTypeAndCase(decoding.typeName, decoding.caseName).second, "keyNotFound");
}
