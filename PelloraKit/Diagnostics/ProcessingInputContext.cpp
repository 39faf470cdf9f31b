/*
 * Describes where an attempt's input came from and carries that description to and from JSON. A
 * context starts from a bookmark's capture fields or from stored JSON, and resolved then derives a
 * new one from the recorded phases. Reading replaces bad members with defaults instead of failing,
 * so old or damaged data still gives a usable context. Feature flags go through setCaptureFeatures
 * on each of these ways in, which keeps their range rule in one place.
 */
#include "PelloraKit/Diagnostics/ProcessingInputContext.h"

#include "PelloraKit/Diagnostics/PhaseRecord.h"
#include "PelloraKit/Library/Bookmark.h"
#include "platform/foundation/JsonCoding.h"

#include <algorithm>

namespace pellora {

ProcessingInputContext::ProcessingInputContext(SharedInputOrigin origin, PageCaptureDisposition captureDisposition,
                                               ProcessingSourceKind processingSource,
                                               DiagnosticSizeBucket captureTextSize,
                                               DiagnosticCountBucket captureBlockCount,
                                               SharedCaptureFeatures captureFeatures, bool didFetch,
                                               bool didRunReadability)
    : origin(origin), captureDisposition(captureDisposition), processingSource(processingSource),
      captureTextSize(captureTextSize), captureBlockCount(captureBlockCount), didFetch(didFetch),
      didRunReadability(didRunReadability)
{
    // Not set in the initializer list, because the setter is what applies the range rule.
    setCaptureFeatures(captureFeatures);
}

// A bookmark without stored feature flags counts as having none set.
ProcessingInputContext::ProcessingInputContext(const Bookmark& bookmark)
    : ProcessingInputContext(bookmark.inputOrigin(), bookmark.captureDisposition(), ProcessingSourceKind::unknown,
                             bookmark.captureTextSize(), bookmark.captureBlockCount(),
                             SharedCaptureFeatures::fromRawValue(bookmark.captureFeatureFlagsRaw().value_or(0)), false,
                             false)
{}

// One shared instance, so callers such as normalize may keep the reference without copying.
const ProcessingInputContext& ProcessingInputContext::unknown()
{
    static const ProcessingInputContext value;
    return value;
}

// An adopted capture always yields capturedDOM. Otherwise a fetching or analyzing phase means
// networkReadability, and trigger and origin matter only when neither was recorded. A manual
// resummarization that did fetch is thus networkReadability, not storedText.
ProcessingInputContext ProcessingInputContext::resolved(ProcessingTrigger trigger,
                                                        const std::vector<PhaseRecord>& phases) const
{
    // Presence alone counts, whatever the outcome: a failed fetch still sets didFetch.
    const auto has = [&](BookmarkProcessingPhase phase) {
        return std::any_of(phases.begin(), phases.end(),
                           [&](const PhaseRecord& record) { return record.phase == phase; });
    };
    const bool hasFetch = has(BookmarkProcessingPhase::fetching);
    const bool hasExtraction = has(BookmarkProcessingPhase::analyzing);
    const bool adopted = captureDisposition == PageCaptureDisposition::adopted;

    ProcessingInputContext result = *this;
    result.didFetch = hasFetch;
    result.didRunReadability = hasExtraction;
    if (hasExtraction)
        result.processingSource
            = adopted ? ProcessingSourceKind::capturedDOM : ProcessingSourceKind::networkReadability;
    else if (adopted)
        result.processingSource = ProcessingSourceKind::capturedDOM;
    else if (hasFetch)
        result.processingSource = ProcessingSourceKind::networkReadability;
    else if (trigger == ProcessingTrigger::manualResummarization)
        result.processingSource = ProcessingSourceKind::storedText;
    else if (origin == SharedInputOrigin::textWithURL)
        result.processingSource = ProcessingSourceKind::sharedText;
    else
        result.processingSource = ProcessingSourceKind::unknown;
    return result;
}

namespace {
// A missing key, a value that is not a string and a name the enum does not know all end in the
// fallback.
template <class E>
E rawOr(const JsonValue& object, const char* key, E fallback)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return fallback;
    return fromRaw<E>(QString::fromStdString(found->get<std::string>())).value_or(fallback);
}

// Only a JSON true counts; the number 1 or the string "true" reads as false.
bool boolOr(const JsonValue& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}
}  // namespace

ProcessingInputContext ProcessingInputContext::fromJson(const JsonReader& in)
{
    const JsonValue& object = in.value();
    if (!object.is_object())
        return unknown();
    ProcessingInputContext context;
    context.origin = rawOr(object, "origin", SharedInputOrigin::unknown);
    context.captureDisposition = rawOr(object, "captureDisposition", PageCaptureDisposition::absent);
    context.processingSource = rawOr(object, "processingSource", ProcessingSourceKind::unknown);
    context.captureTextSize = rawOr(object, "captureTextSize", DiagnosticSizeBucket::none);
    // Only "few" and "many" are kept; everything else, "none" included, is none.
    context.captureBlockCount = rawOr(object, "captureBlockCount", DiagnosticCountBucket::none);
    // Uses the setter so that loaded flags obey the same range as those set in code.
    if (const auto features = in.presentMember("captureFeatures"))
        context.setCaptureFeatures(SharedCaptureFeatures::fromJson(*features));
    context.didFetch = boolOr(object, "didFetch");
    context.didRunReadability = boolOr(object, "didRunReadability");
    return context;
}

// The keys must match those in fromJson, since a key that differs would not raise an error but
// load as its default.
JsonValue ProcessingInputContext::toJson() const
{
    return JsonObjectBuilder()
        .set("origin", origin)
        .set("captureDisposition", captureDisposition)
        .set("processingSource", processingSource)
        .set("captureTextSize", captureTextSize)
        .set("captureBlockCount", captureBlockCount)
        .set("captureFeatures", captureFeaturesStorage_.toJson())
        .set("didFetch", didFetch)
        .set("didRunReadability", didRunReadability)
        .build();
}

}  // namespace pellora
