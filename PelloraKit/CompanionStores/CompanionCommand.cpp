/*
 * Encodes a command as a JSON object with a single member, whose name tells the kind and whose
 * value holds that kind's fields. Writing visits the stored variant, and reading looks up which
 * known name is present and builds the matching alternative. The names are spelled out separately
 * for each direction, so a new or renamed kind has to be changed in both.
 */
#include "PelloraKit/CompanionStores/CompanionCommand.h"

#include "platform/foundation/JsonCoding.h"

namespace pellora {

namespace {

// Wraps a payload under its kind, so a cancel becomes {"cancel": {"bookmarkID": …,
// "expectedRequestID": …}}.
JsonValue member(std::string_view name, JsonValue payload)
{
    JsonValue value = JsonValue::object();
    value[std::string(name)] = std::move(payload);
    return value;
}

// Needs one overload per kind; std::visit does not compile if an alternative has none.
struct PayloadWriter {
    JsonValue operator()(const CompanionCommand::Submit& c) const
    {
        return member("submit",
                      JsonObjectBuilder().set("job", c.job).set("expectedRequestID", c.expectedRequestID).build());
    }
    JsonValue operator()(const CompanionCommand::Cancel& c) const
    {
        return member(
            "cancel",
            JsonObjectBuilder().set("bookmarkID", c.bookmarkID).set("expectedRequestID", c.expectedRequestID).build());
    }
    JsonValue operator()(const CompanionCommand::DisconnectMac& c) const
    {
        return member(
            "disconnectMac",
            JsonObjectBuilder().set("macID", c.macID).set("expectedGeneration", c.expectedGeneration).build());
    }
    JsonValue operator()(const CompanionCommand::SelectMac& c) const
    {
        return member(
            "selectMac",
            JsonObjectBuilder().set("macID", c.macID).set("expectedGeneration", c.expectedGeneration).build());
    }
    JsonValue operator()(const CompanionCommand::SetAutomatic& c) const
    {
        return member(
            "setAutomatic",
            JsonObjectBuilder().set("enabled", c.enabled).set("expectedRevision", c.expectedRevision).build());
    }
    JsonValue operator()(const CompanionCommand::SetLanguage& c) const
    {
        return member(
            "setLanguage",
            JsonObjectBuilder().set("language", c.language).set("expectedRevision", c.expectedRevision).build());
    }
};

}  // namespace

JsonValue CompanionCommand::toJson() const
{
    return std::visit(PayloadWriter{}, value_);
}

CompanionCommand CompanionCommand::fromJson(const JsonReader& in)
{
    // The position in this list is the case number below, so both must keep the same order.
    // Swapping disconnectMac and selectMac would go unnoticed while decoding, because their
    // payloads have the same members.
    const JsonCase found
        = in.decodeCase({"submit", "cancel", "disconnectMac", "selectMac", "setAutomatic", "setLanguage"});
    const JsonReader& payload = found.object;
    switch (found.index) {
    // A submit may lack its expected request, while a cancel must name one.
    case 0: return Submit{payload.required<CompanionJob>("job"), payload.optional<QUuid>("expectedRequestID")};
    case 1: return Cancel{payload.required<QUuid>("bookmarkID"), payload.required<QUuid>("expectedRequestID")};
    case 2: return DisconnectMac{payload.required<QUuid>("macID"), payload.required<qint64>("expectedGeneration")};
    case 3: return SelectMac{payload.required<QUuid>("macID"), payload.required<qint64>("expectedGeneration")};
    case 4: return SetAutomatic{payload.required<bool>("enabled"), payload.required<qint64>("expectedRevision")};
    // Stands for index 5. A name appended to the list without its own case would also end up here.
    default: return SetLanguage{payload.required<QString>("language"), payload.required<qint64>("expectedRevision")};
    }
}

}  // namespace pellora
