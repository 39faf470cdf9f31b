/*
 * Converts a processing attempt and everything nested in it to and from JSON: the attempt holds
 * phases, a phase may hold metrics of one kind, and summarization metrics hold the ladder
 * attempts. Each level reads and writes its own keys and leaves the nested values to their own
 * fromJson and toJson. Enumerated fields are read strictly except for two, the processing profile
 * and the AI operation, where unknown text is dropped.
 */
#include "PelloraKit/Diagnostics/ProcessingAttempt.h"

#include "platform/foundation/JsonCoding.h"

namespace pellora {

namespace {
// Enumerated fields whose unknown raw text fails the read.
template <class E>
auto strictRaw()
{
    return JsonDecode::raw(&fromRaw<E>);
}
// Enumerated fields whose unknown raw text reads as absent; a value that is not text still fails.
template <class E>
std::optional<E> lenientRaw(const JsonReader& in, std::string_view key)
{
    // Absent key and unknown text give the same empty result, so the unknown text is lost when the
    // value is written again.
    if (auto text = in.optional<QString>(key))
        return fromRaw<E>(*text);
    return std::nullopt;
}
}  // namespace

LadderAttempt LadderAttempt::fromJson(const JsonReader& in)
{
    // A missing mode, inputCharacters or outcome fails the read; the member defaults do not step
    // in. Only detail may be absent.
    return {
        .mode = in.required("mode", strictRaw<Mode>()),
        .inputCharacters = in.required<qint64>("inputCharacters"),
        .outcome = in.required("outcome", strictRaw<Outcome>()),
        .detail = in.optional<QString>("detail"),
    };
}

JsonValue LadderAttempt::toJson() const
{
    return JsonObjectBuilder()
        .set("mode", mode)
        .set("inputCharacters", inputCharacters)
        .set("outcome", outcome)
        .set("detail", detail)
        .build();
}

FetchMetrics FetchMetrics::fromJson(const JsonReader& in)
{
    // With every key optional, an empty object reads as metrics with nothing measured.
    return {
        .finalURL = in.optional<QString>("finalURL"),
        .httpStatus = in.optional<qint64>("httpStatus"),
        .mimeType = in.optional<QString>("mimeType"),
        .receivedBytes = in.optional<qint64>("receivedBytes"),
        .redirectCount = in.optional<qint64>("redirectCount"),
    };
}

JsonValue FetchMetrics::toJson() const
{
    return JsonObjectBuilder()
        .set("finalURL", finalURL)
        .set("httpStatus", httpStatus)
        .set("mimeType", mimeType)
        .set("receivedBytes", receivedBytes)
        .set("redirectCount", redirectCount)
        .build();
}

ExtractionMetrics ExtractionMetrics::fromJson(const JsonReader& in)
{
    // Optional does not mean lenient: quality may be absent, but an unknown text in it fails the
    // read, while an unknown processingProfile only leaves that field empty.
    return {
        .htmlCharacters = in.optional<qint64>("htmlCharacters"),
        .readabilityReturnedResult = in.optional<bool>("readabilityReturnedResult"),
        .textContentCharacters = in.optional<qint64>("textContentCharacters"),
        .textBlockCount = in.optional<qint64>("textBlockCount"),
        .textBlocksTruncated = in.optional<bool>("textBlocksTruncated"),
        .substantiveTextBlockCount = in.optional<qint64>("substantiveTextBlockCount"),
        .substantiveTextBlockCharacters = in.optional<qint64>("substantiveTextBlockCharacters"),
        .longestTextBlockCharacters = in.optional<qint64>("longestTextBlockCharacters"),
        .quality = in.optional("quality", strictRaw<ExtractionQuality>()),
        .processingProfile = lenientRaw<ContentProcessingProfile>(in, "processingProfile"),
        .excerptCharacters = in.optional<qint64>("excerptCharacters"),
        .hasTitle = in.optional<bool>("hasTitle"),
        .hasDescription = in.optional<bool>("hasDescription"),
        .hasImage = in.optional<bool>("hasImage"),
    };
}

JsonValue ExtractionMetrics::toJson() const
{
    return JsonObjectBuilder()
        .set("htmlCharacters", htmlCharacters)
        .set("readabilityReturnedResult", readabilityReturnedResult)
        .set("textContentCharacters", textContentCharacters)
        .set("textBlockCount", textBlockCount)
        .set("textBlocksTruncated", textBlocksTruncated)
        .set("substantiveTextBlockCount", substantiveTextBlockCount)
        .set("substantiveTextBlockCharacters", substantiveTextBlockCharacters)
        .set("longestTextBlockCharacters", longestTextBlockCharacters)
        .set("quality", quality)
        .set("processingProfile", processingProfile)
        .set("excerptCharacters", excerptCharacters)
        .set("hasTitle", hasTitle)
        .set("hasDescription", hasDescription)
        .set("hasImage", hasImage)
        .build();
}

SummarizationMetrics SummarizationMetrics::fromJson(const JsonReader& in)
{
    // After reading, a missing list of attempts can no longer be told from an empty one. Inside
    // the list, an unknown mode or outcome still fails.
    return {
        .operation = lenientRaw<AIProcessingOperation>(in, "operation"),
        .inputCharacters = in.optional<qint64>("inputCharacters"),
        .attempts = in.optional<std::vector<LadderAttempt>>("attempts").value_or(std::vector<LadderAttempt>{}),
    };
}

JsonValue SummarizationMetrics::toJson() const
{
    return JsonObjectBuilder()
        .set("operation", operation)
        .set("inputCharacters", inputCharacters)
        .set("attempts", attempts)
        .build();
}

PhaseMetrics PhaseMetrics::fromJson(const JsonReader& in)
{
    // The index is the position in this list, so its order must match the cases below: 0 is fetch,
    // 1 is extraction, and the default takes summarization.
    const JsonCase found = in.decodeCase({"fetch", "extraction", "summarization"});
    switch (found.index) {
    case 0: return fetch(found.payload<FetchMetrics>());
    case 1: return extraction(found.payload<ExtractionMetrics>());
    default: return summarization(found.payload<SummarizationMetrics>());
    }
}

JsonValue PhaseMetrics::toJson() const
{
    if (const auto* metrics = asFetch())
        return JsonEncode::payloadCase("fetch", metrics->toJson());
    if (const auto* metrics = asExtraction())
        return JsonEncode::payloadCase("extraction", metrics->toJson());
    // The pointer is used without a test because the other two kinds have returned above. A fourth
    // kind in the variant would need its own branch before this line, or asSummarization would
    // give null here.
    return JsonEncode::payloadCase("summarization", asSummarization()->toJson());
}

PhaseRecord PhaseRecord::fromJson(const JsonReader& in)
{
    // Only phase and startedAt are required, so a phase that is still running or was cut off can
    // be read back.
    return {
        .phase = in.required("phase", strictRaw<BookmarkProcessingPhase>()),
        .startedAt = in.required("startedAt", JsonDecode::iso8601Date),
        .endedAt = in.optional("endedAt", JsonDecode::iso8601Date),
        .outcome = in.optional("outcome", strictRaw<PhaseOutcome>()),
        .metrics = in.optional<PhaseMetrics>("metrics"),
        .failure = in.optional<TechnicalFailure>("failure"),
    };
}

JsonValue PhaseRecord::toJson() const
{
    // The dates need the same ISO 8601 form that fromJson reads. It carries whole seconds, so a
    // start time with a fraction does not compare equal after being written and read.
    return JsonObjectBuilder()
        .set("phase", phase)
        .set("startedAt", startedAt, JsonEncode::iso8601Date)
        .set("endedAt", endedAt, JsonEncode::iso8601Date)
        .set("outcome", outcome)
        .set("metrics", metrics)
        .set("failure", failure)
        .build();
}

std::optional<double> ProcessingAttempt::duration() const
{
    // An attempt without an end has no duration, which is different from a duration of zero.
    if (!endedAt)
        return std::nullopt;
    // Seconds from start to end: 12:00:00 to 12:00:42 gives 42. Nothing is clamped, so an end
    // before the start gives a negative number.
    return endedAt->secondsSince(startedAt);
}

ProcessingAttempt ProcessingAttempt::fromJson(const JsonReader& in)
{
    // The phases key must be present, unlike the attempts of summarization metrics, which fall
    // back to an empty list. An unknown trigger or outcome fails the read, though outcome itself
    // may be absent.
    return {
        .id = in.required<QUuid>("id"),
        .bookmarkID = in.required<QUuid>("bookmarkID"),
        .trigger = in.required("trigger", strictRaw<ProcessingTrigger>()),
        .startedAt = in.required("startedAt", JsonDecode::iso8601Date),
        .endedAt = in.optional("endedAt", JsonDecode::iso8601Date),
        .extractionPolicyVersion = in.optional<qint64>("extractionPolicyVersion"),
        .inputContext = in.optional<ProcessingInputContext>("inputContext"),
        .outcome = in.optional("outcome", strictRaw<ProcessingAttemptOutcome>()),
        .phases = in.required<std::vector<PhaseRecord>>("phases"),
    };
}

JsonValue ProcessingAttempt::toJson() const
{
    // The keys and the date form mirror fromJson; a change on one side needs the same change on
    // the other, or stored attempts no longer read back.
    return JsonObjectBuilder()
        .set("id", id)
        .set("bookmarkID", bookmarkID)
        .set("trigger", trigger)
        .set("startedAt", startedAt, JsonEncode::iso8601Date)
        .set("endedAt", endedAt, JsonEncode::iso8601Date)
        .set("extractionPolicyVersion", extractionPolicyVersion)
        .set("inputContext", inputContext)
        .set("outcome", outcome)
        .set("phases", phases)
        .build();
}

}  // namespace pellora
