/*
 * Turns one outbox entry into a JSON object with the keys "id" and "command" and reads it back,
 * leaving the layout of the command itself to CompanionCommand.
 */
#include "PelloraKit/CompanionOutboxEntry.h"

#include "PelloraShareCore/CompanionJson.h"
#include "PelloraShareCore/CompanionJsonReader.h"

#include <nlohmann/json.hpp>

namespace pellora {

nlohmann::json CompanionOutboxEntry::toJson() const
{
    return {{"id", CompanionJson::uuid(id)}, {"command", command.toJson()}};
}

CompanionOutboxEntry CompanionOutboxEntry::fromJson(const nlohmann::json& value, const QStringList& codingPath)
{
    const CompanionJsonReader in(value, codingPath);
    return {in.uuid("id"), in.nested<CompanionCommand>("command")};
}

}  // namespace pellora
