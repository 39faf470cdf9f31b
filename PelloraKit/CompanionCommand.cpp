/*
 * Converts a command to JSON and back, as an object whose single recognised member is named after
 * the command and holds its fields. Writing dispatches on the variant's current alternative;
 * reading finds the name's position first and then decodes the matching payload. The key strings
 * appear in both directions and have to agree.
 */
#include "PelloraKit/CompanionCommand.h"

#include "PelloraKit/CompanionCaseCoding.h"
#include "PelloraShareCore/CompanionJson.h"
#include "PelloraShareCore/CompanionJsonReader.h"

#include <nlohmann/json.hpp>

namespace pellora {

namespace {

// Visitor with one overload for each kind of command. std::visit needs a usable overload for every
// alternative, so a new command without one does not compile.
struct PayloadWriter {
    nlohmann::json operator()(const CompanionCommand::Submit& c) const
    {
        nlohmann::json payload{{"job", c.job.toJson()}};
        // Left out when absent; fromJson reads the member as optional, so absence survives the
        // round trip.
        if (c.expectedRequestID)
            payload["expectedRequestID"] = CompanionJson::uuid(*c.expectedRequestID);
        return {{"submit", payload}};
    }
    nlohmann::json operator()(const CompanionCommand::Cancel& c) const
    {
        return {{"cancel",
                 {{"bookmarkID", CompanionJson::uuid(c.bookmarkID)},
                  {"expectedRequestID", CompanionJson::uuid(c.expectedRequestID)}}}};
    }
    nlohmann::json operator()(const CompanionCommand::DisconnectMac& c) const
    {
        return {{"disconnectMac", {{"macID", CompanionJson::uuid(c.macID)}, {"expectedGeneration", c.expectedGeneration}}}};
    }
    nlohmann::json operator()(const CompanionCommand::SelectMac& c) const
    {
        return {{"selectMac", {{"macID", CompanionJson::uuid(c.macID)}, {"expectedGeneration", c.expectedGeneration}}}};
    }
    nlohmann::json operator()(const CompanionCommand::SetAutomatic& c) const
    {
        return {{"setAutomatic", {{"enabled", c.enabled}, {"expectedRevision", c.expectedRevision}}}};
    }
    nlohmann::json operator()(const CompanionCommand::SetLanguage& c) const
    {
        return {{"setLanguage",
                 {{"language", CompanionJson::text(c.language)}, {"expectedRevision", c.expectedRevision}}}};
    }
};

}  // namespace

nlohmann::json CompanionCommand::toJson() const
{
    return std::visit(PayloadWriter{}, value_);
}

CompanionCommand CompanionCommand::fromJson(const nlohmann::json& value, const QStringList& codingPath)
{
    // A name's position here is its case number in the switch below: "setAutomatic" is at 4 and
    // decodes as `case 4`. Reordering one without the other would decode a payload as the wrong
    // command.
    static constexpr const char* names[] = {"submit", "cancel", "disconnectMac", "selectMac", "setAutomatic",
                                            "setLanguage"};
    const size_t index = CompanionCaseCoding::caseIndex(
        value, {names[0], names[1], names[2], names[3], names[4], names[5]}, codingPath);
    // The path gains the command's name, so an error inside the payload points to, for example,
    // submit and then job.
    const CompanionJsonReader in(value.at(names[index]), codingPath + QStringList{QString::fromLatin1(names[index])});
    // caseIndex returns 0 to 5 or throws, so `default` stands for 5 alone. A seventh name would
    // also land there until it had its own case.
    switch (index) {
    case 0: return Submit{in.nested<CompanionJob>("job"), in.optionalUuid("expectedRequestID")};
    case 1: return Cancel{in.uuid("bookmarkID"), in.uuid("expectedRequestID")};
    case 2: return DisconnectMac{in.uuid("macID"), in.int64("expectedGeneration")};
    case 3: return SelectMac{in.uuid("macID"), in.int64("expectedGeneration")};
    case 4: return SetAutomatic{in.boolean("enabled"), in.int64("expectedRevision")};
    default: return SetLanguage{in.string("language"), in.int64("expectedRevision")};
    }
}

}  // namespace pellora
