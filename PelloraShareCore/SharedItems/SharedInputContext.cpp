/*
 * Writes a shared item's context as a JSON object and reads it back one member at a time. Four
 * members are enum texts read through one helper with a fallback each; the feature set has its own
 * decoder. A bad member therefore costs only its own value.
 */
#include "PelloraShareCore/SharedItems/SharedInputContext.h"

#include "platform/foundation/JsonCoding.h"

namespace pellora {

namespace {

template <typename E>
E member(const JsonReader& in, const char* key, E fallback)
{
    return in.lenient(key, JsonDecode::raw([](const QString& raw) { return fromRaw<E>(raw); })).value_or(fallback);
}

}  // namespace

// Equal to what fromJson gives for an empty object, since the fallbacks there match the struct's
// defaults.
const SharedInputContext SharedInputContext::unknown{};

JsonValue SharedInputContext::toJson() const
{
    return JsonObjectBuilder()
        .set("origin", origin)
        .set("captureLoadState", captureLoadState)
        .set("captureTextSize", captureTextSize)
        .set("captureBlockCount", captureBlockCount)
        .set("captureFeatures", captureFeatures)
        .build();
}

SharedInputContext SharedInputContext::fromJson(const JsonReader& in)
{
    // Every member is read leniently; only a value that is not an object fails.
    SharedInputContext context;
    context.origin = member(in, "origin", SharedInputOrigin::unknown);
    context.captureLoadState = member(in, "captureLoadState", PageCaptureLoadState::absent);
    context.captureTextSize = member(in, "captureTextSize", DiagnosticSizeBucket::none);
    context.captureBlockCount = member(in, "captureBlockCount", DiagnosticCountBucket::none);
    // A number with foreign bits, such as 32, is already turned into the empty set by
    // SharedCaptureFeatures::fromJson.
    context.captureFeatures = in.lenient<SharedCaptureFeatures>("captureFeatures").value_or(SharedCaptureFeatures());
    return context;
}

}  // namespace pellora
