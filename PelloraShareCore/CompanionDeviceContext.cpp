/*
 * Carries a device context and its category choices to and from JSON and checks them against the
 * size limits. Decoding looks only at structure and types, so a context that decodes can still
 * fail isValid(), which callers have to ask separately. Nested records are read under an extended
 * coding path, so an error names the category it came from.
 */
#include "PelloraShareCore/CompanionDeviceContext.h"

#include "PelloraShareCore/CompanionJson.h"
#include "PelloraShareCore/CompanionJsonReader.h"
#include "PelloraShareCore/CompanionText.h"

#include <nlohmann/json.hpp>

#include <QSet>

namespace pellora {

nlohmann::json CompanionCategoryChoice::toJson() const
{
    return nlohmann::json{{"id", CompanionJson::uuid(id)}, {"promptName", CompanionJson::text(promptName)}};
}

CompanionCategoryChoice CompanionCategoryChoice::fromJson(const nlohmann::json& value, const QStringList& codingPath)
{
    const CompanionJsonReader reader(value, codingPath);
    return {reader.uuid("id"), reader.string("promptName")};
}

bool operator==(const CompanionCategoryChoice& a, const CompanionCategoryChoice& b)
{
    return a.id == b.id && CompanionText::equal(a.promptName, b.promptName);
}

bool CompanionDeviceContext::isValid() const
{
    if (!CompanionText::isFilledWithin(client.displayName, maximumDisplayNameLength))
        return false;
    // Looser than the name check above: a language of only spaces passes here, while a display
    // name of only spaces fails.
    if (!CompanionText::isNonEmptyWithin(language, maximumLanguageLength))
        return false;
    if (categories.empty() || qsizetype(categories.size()) > maximumCategoryCount)
        return false;
    // Identifiers must be unique within the list; two categories may still share a prompt name.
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

nlohmann::json CompanionDeviceContext::toJson() const
{
    // Starting from an explicit array keeps an empty list as []; a default-constructed value would
    // be written as null, which fromJson rejects.
    nlohmann::json categoryValues = nlohmann::json::array();
    for (const CompanionCategoryChoice& category : categories)
        categoryValues.push_back(category.toJson());
    return nlohmann::json{
        {"client", client.toJson()}, {"language", CompanionJson::text(language)}, {"categories", categoryValues}};
}

CompanionDeviceContext CompanionDeviceContext::fromJson(const nlohmann::json& value, const QStringList& codingPath)
{
    const CompanionJsonReader reader(value, codingPath);
    return {reader.nested<CompanionClientIdentity>("client"), reader.string("language"),
            reader.array<CompanionCategoryChoice>("categories")};
}

bool operator==(const CompanionDeviceContext& a, const CompanionDeviceContext& b)
{
    // Category order counts, so the same choices in another order compare unequal.
    return a.client == b.client && CompanionText::equal(a.language, b.language) && a.categories == b.categories;
}

}  // namespace pellora
