/*
 * Finds which one of a set of case names is a member of a JSON object, so that a caller can choose
 * the payload to decode. It counts matches over the whole list instead of stopping at the first,
 * which is how ambiguous objects are noticed.
 */
#include "PelloraKit/CompanionCaseCoding.h"

#include "PelloraShareCore/CompanionDecodingError.h"

#include <nlohmann/json.hpp>

namespace pellora::CompanionCaseCoding {

size_t caseIndex(const nlohmann::json& value, std::initializer_list<const char*> caseNames,
                 const QStringList& codingPath)
{
    using Kind = CompanionDecodingError::Kind;
    if (!value.is_object())
        throw CompanionDecodingError(Kind::typeMismatch, codingPath,
                                     QStringLiteral("Expected to decode a dictionary but found another value."));
    size_t found = caseNames.size();
    size_t count = 0;
    size_t index = 0;
    for (const char* name : caseNames) {
        if (value.contains(name)) {
            found = index;
            ++count;
        }
        ++index;
    }
    // An object with both "submit" and "cancel" counts two, and one with only unknown names counts
    // zero; both throw. The past-the-end start value of `found` is therefore never returned.
    if (count != 1)
        throw CompanionDecodingError(Kind::typeMismatch, codingPath,
                                     QStringLiteral("Invalid number of keys found, expected one."));
    return found;
}

}  // namespace pellora::CompanionCaseCoding
