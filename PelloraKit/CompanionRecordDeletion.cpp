/*
 * Converts a deletion to and from a JSON object whose key names the kind of record. The position
 * of a name in caseNames is the numeric value of its Kind, and both directions depend on that.
 */
#include "PelloraKit/CompanionRecordDeletion.h"

#include "PelloraKit/CompanionCaseCoding.h"
#include "PelloraShareCore/CompanionJson.h"
#include "PelloraShareCore/CompanionJsonReader.h"

#include <nlohmann/json.hpp>

namespace pellora {

namespace {
// Same order as Kind, from job at 0 to control at 3.
constexpr const char* caseNames[] = {"job", "head", "result", "control"};
}

nlohmann::json CompanionRecordDeletion::toJson() const
{
    const char* name = caseNames[size_t(kind)];
    // The control case carries no identifier, so an id set on it is not written.
    if (kind == Kind::control)
        return {{name, nlohmann::json::object()}};
    return {{name, {{"_0", CompanionJson::uuid(id)}}}};
}

CompanionRecordDeletion CompanionRecordDeletion::fromJson(const nlohmann::json& value, const QStringList& codingPath)
{
    const size_t index = CompanionCaseCoding::caseIndex(value, {caseNames[0], caseNames[1], caseNames[2], caseNames[3]},
                                                        codingPath);
    const CompanionJsonReader in(value.at(caseNames[index]),
                                 codingPath + QStringList{QString::fromLatin1(caseNames[index])});
    const Kind kind = Kind(index);
    // Returns before "_0" is read, since a control case has none.
    if (kind == Kind::control)
        return control();
    return {kind, in.uuid("_0")};
}

}  // namespace pellora
