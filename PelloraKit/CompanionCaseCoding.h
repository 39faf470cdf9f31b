#pragma once

#include <nlohmann/json_fwd.hpp>

#include <QStringList>
#include <initializer_list>

namespace pellora::CompanionCaseCoding {

// Enumerations with payloads are written as an object with one member named after the case.
// Returns the position in `caseNames` of that member; members with other names are ignored.
// Fails with typeMismatch (CompanionDecodingError) unless `value` is an object holding exactly one
// of the names.
size_t caseIndex(const nlohmann::json& value, std::initializer_list<const char*> caseNames,
                 const QStringList& codingPath);

}  // namespace pellora::CompanionCaseCoding
