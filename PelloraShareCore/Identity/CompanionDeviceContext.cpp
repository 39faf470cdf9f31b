/*
 * Checks, encodes and compares the description of the requesting phone. isValid applies the limits
 * to the whole record, including the nested client identity, while fromJson only decodes, so the
 * caller decides when to validate.
 */
#include "PelloraShareCore/Identity/CompanionDeviceContext.h"

#include "PelloraShareCore/Identity/CompanionText.h"
#include "platform/foundation/JsonCoding.h"

#include <QSet>

namespace pellora {

JsonValue CompanionCategoryChoice::toJson() const
{
    return JsonObjectBuilder().set("id", id).set("promptName", promptName).build();
}

CompanionCategoryChoice CompanionCategoryChoice::fromJson(const JsonReader& in)
{
    return {in.required<QUuid>("id"), in.required<QString>("promptName")};
}

bool operator==(const CompanionCategoryChoice& a, const CompanionCategoryChoice& b)
{
    return a.id == b.id && CompanionText::equal(a.promptName, b.promptName);
}

bool CompanionDeviceContext::isValid() const
{
    if (!client.isValid())
        return false;
    // Language must only be non-empty before trimming, whereas a prompt name must also have text
    // left after trimming.
    if (!CompanionText::isNonEmptyWithin(language, maximumLanguageLength))
        return false;
    if (categories.empty() || qsizetype(categories.size()) > maximumCategoryCount)
        return false;
    // Each id may occur once. Two categories with the same id fail even if their prompt names
    // differ, whereas two ids may share a name.
    QSet<QUuid> ids;
    for (const CompanionCategoryChoice& category : categories) {
        if (ids.contains(category.id))
            return false;
        ids.insert(category.id);
        if (!CompanionText::isFilledWithin(category.promptName, maximumPromptNameLength))
            return false;
    }
    return true;
}

JsonValue CompanionDeviceContext::toJson() const
{
    return JsonObjectBuilder().set("client", client).set("language", language).set("categories", categories).build();
}

CompanionDeviceContext CompanionDeviceContext::fromJson(const JsonReader& in)
{
    return {in.required<CompanionClientIdentity>("client"), in.required<QString>("language"),
            in.required<std::vector<CompanionCategoryChoice>>("categories")};
}

// Categories are compared position by position, so the same choices in another order make two
// contexts unequal.
bool operator==(const CompanionDeviceContext& a, const CompanionDeviceContext& b)
{
    return a.client == b.client && CompanionText::equal(a.language, b.language) && a.categories == b.categories;
}

}  // namespace pellora
