/*
 * Wraps one of several payload types in a JSON object whose key names the kind, with the payload
 * under "_0", as in {"head":{"_0":{...}}}. toJson picks the key from a table by kind; fromJson
 * searches the same table for the key present and hands the value to decodePayload with the
 * matching type. recordKey derives a textual key from the kind and the identifier that the payload
 * belongs to.
 */
#include "PelloraKit/CompanionRecord.h"

#include "PelloraShareCore/CompanionDecodingError.h"
#include "PelloraShareCore/CompanionJsonReader.h"
#include "platform/foundation/Uuid.h"

#include <nlohmann/json.hpp>

namespace pellora {

namespace {

// Indexed by Kind when writing and cast back to Kind when reading, so the order has to match the
// enum. A swapped pair would file records under the wrong type.
constexpr std::array<const char*, 5> kindKeys{"control", "head", "job", "result", "status"};

template <typename T>
CompanionRecord decodePayload(const nlohmann::json& caseValue, const char* key)
{
    // The coding path starts with the case key, so that the reader knows which case it is inside.
    const CompanionJsonReader reader(caseValue, {QLatin1String(key)});
    return reader.nested<T>("_0");
}

}  // namespace

QString CompanionRecord::recordKey() const
{
    const QUuid id = std::visit(
        [](const auto& payload) -> QUuid {
            using T = std::decay_t<decltype(payload)>;
            // The visitor needs a QUuid for every alternative. The null one for control is not
            // used, because control returns its fixed key below.
            if constexpr (std::is_same_v<T, CompanionControl>)
                return QUuid();
            else if constexpr (std::is_same_v<T, CompanionHead>)
                return payload.bookmarkID;
            else if constexpr (std::is_same_v<T, CompanionStatus>)
                return payload.macID;
            else
                return payload.requestID;
        },
        payload_);
    if (kind() == Kind::control)
        return QStringLiteral("control");
    // A job and its result share a request identifier; the prefix keeps their keys apart as "job-"
    // and "result-".
    return QLatin1String(kindKeys[size_t(kind())]) + QLatin1Char('-') + Uuid::text(id);
}

nlohmann::json CompanionRecord::toJson() const
{
    nlohmann::json payload = std::visit([](const auto& value) { return value.toJson(); }, payload_);
    return nlohmann::json{{kindKeys[size_t(kind())], nlohmann::json{{"_0", std::move(payload)}}}};
}

CompanionRecord CompanionRecord::fromJson(const nlohmann::json& value)
{
    // Without this check a value that is not an object would reach the count below with no matches
    // and be reported as a wrong number of keys.
    if (!value.is_object())
        throw CompanionDecodingError(CompanionDecodingError::Kind::typeMismatch, {},
                                     QStringLiteral("Expected to decode Dictionary<String, Any> but found another "
                                                    "value instead."));
    std::optional<size_t> found;
    size_t matches = 0;
    for (size_t i = 0; i < kindKeys.size(); ++i) {
        // Only known keys are counted. An unknown key next to "job" is ignored, while "job"
        // together with "head" gives two matches and is refused.
        if (value.contains(kindKeys[i])) {
            found = i;
            ++matches;
        }
    }
    if (matches != 1)
        throw CompanionDecodingError(CompanionDecodingError::Kind::typeMismatch, {},
                                     QStringLiteral("Invalid number of keys found, expected one."));
    const char* key = kindKeys[*found];
    const nlohmann::json& caseValue = value.at(key);
    switch (Kind(*found)) {
    case Kind::control: return decodePayload<CompanionControl>(caseValue, key);
    case Kind::head: return decodePayload<CompanionHead>(caseValue, key);
    case Kind::job: return decodePayload<CompanionJob>(caseValue, key);
    case Kind::result: return decodePayload<CompanionResult>(caseValue, key);
    case Kind::status: return decodePayload<CompanionStatus>(caseValue, key);
    }
    throw std::logic_error("unreachable");
}

}  // namespace pellora
