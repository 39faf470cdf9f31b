/*
 * Writes the description of a shared item's arrival as a JSON object and reads it back leniently.
 * Each enum member is read by itself through one helper, so a bad value costs only that member,
 * while a value that is not an object fails as a whole.
 */
#include "PelloraShareCore/Identity/SharedInputContext.h"

#include "platform/foundation/JsonCoding.h"

#include <nlohmann/json.hpp>

namespace pellora {

namespace {

// toRaw indexes this by the enumerator's numeric value, so the order must match the enum, and a
// new state without a name here would read past the end.
constexpr std::array<const char*, 3> loadStateNames{"decoded", "absent", "decodeFailed"};

template <typename E>
E member(const JsonReader& in, const char* key, E fallback)
{
    const auto found = in.presentMember(key);
    if (!found || !found->value().is_string())
        return fallback;
    // An unknown string ends in the fallback too: "captureLoadState": "other" is in no table entry
    // and reads as absent.
    return fromRaw<E>(QString::fromStdString(found->value().get<std::string>())).value_or(fallback);
}

}  // namespace

QString toRaw(PageCaptureLoadState value)
{
    return QString::fromLatin1(loadStateNames[std::size_t(value)]);
}

template <>
std::optional<PageCaptureLoadState> fromRaw<PageCaptureLoadState>(const QString& raw)
{
    return lookUpRaw<PageCaptureLoadState>(raw, loadStateNames);
}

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
    if (!in.value().is_object())
        in.failTypeMismatch("Dictionary<String, Any>");
    SharedInputContext context;
    context.origin = member(in, "origin", SharedInputOrigin::unknown);
    context.captureLoadState = member(in, "captureLoadState", PageCaptureLoadState::absent);
    context.captureTextSize = member(in, "captureTextSize", DiagnosticSizeBucket::none);
    context.captureBlockCount = member(in, "captureBlockCount", DiagnosticCountBucket::none);
    if (const auto features = in.presentMember("captureFeatures"))
        context.captureFeatures = SharedCaptureFeatures::fromJson(*features);
    return context;
}

}  // namespace pellora
