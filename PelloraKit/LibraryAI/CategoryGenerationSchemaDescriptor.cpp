/*
 * Turns a list of category names into the schema a model's answer must follow, and reads such an
 * answer back into a summary result. The constructor checks the names once and they never change
 * afterwards, so makeSchema uses them unchecked. Reading is static and does not know the names:
 * the category comes back as the answer gives it, not compared with the choices. readSummary
 * leaves the tags to readTags, which folds those with the same normalised key into one.
 */
#include "PelloraKit/LibraryAI/CategoryGenerationSchemaDescriptor.h"

#include "PelloraKit/Library/TagName.h"
#include "PelloraKit/LibraryAI/CategoryGenerationSchemaDescriptorError.h"
#include "PelloraKit/LibraryAI/SummarizationPromptBuilder.h"
#include "platform/foundation/Text.h"

#include <algorithm>
#include <set>

namespace pellora {

CategoryGenerationSchemaDescriptor::CategoryGenerationSchemaDescriptor(QStringList choices, bool includesTLDR)
    : choices_(std::move(choices)), includesTLDR_(includesTLDR)
{
    // The checks read the member because the parameter has already been moved from.
    if (choices_.isEmpty())
        throw CategoryGenerationSchemaDescriptorError::emptyCategories();
    // One pass checks each name in turn, so {"News", "News", " "} throws duplicateCategory at the
    // second entry and never reaches the blank one. Trimming serves the blank test only: "News"
    // and " News" count as different names and are stored as given.
    std::set<QString> seen;
    for (qsizetype index = 0; index < choices_.size(); ++index) {
        const QString& choice = choices_[index];
        if (Text::trimmed(choice).isEmpty())
            throw CategoryGenerationSchemaDescriptorError::blankCategory(index);
        if (!seen.insert(choice).second)
            throw CategoryGenerationSchemaDescriptorError::duplicateCategory(choice);
    }
}

GenerationSchema CategoryGenerationSchemaDescriptor::makeSchema(const QString& name, AppContentLanguage language) const
{
    using Schema = DynamicGenerationSchema;
    const auto descriptions = SummarizationPromptBuilder::schemaDescriptions(language);
    std::vector<Schema::Property> properties;
    if (includesTLDR_)
        properties.emplace_back(QStringLiteral("tldr"), descriptions.tldr, Schema::string());
    std::vector<QString> names(choices_.begin(), choices_.end());
    properties.emplace_back(QStringLiteral("category"),
                            includesTLDR_ ? descriptions.categorySummary : descriptions.categoryClassification,
                            Schema::choice(name + QStringLiteral("Category"), std::nullopt, std::move(names)));
    Schema tag = Schema::object(name + QStringLiteral("Tag"), descriptions.tag,
                                {Schema::Property(QStringLiteral("name"), descriptions.tagName, Schema::string()),
                                 Schema::Property(QStringLiteral("aliases"), descriptions.tagAliases,
                                                  Schema::array(Schema::string(), 0, maximumAliases))});
    properties.emplace_back(QStringLiteral("tags"), descriptions.tags,
                            Schema::array(std::move(tag), minimumTags, maximumTags));
    return GenerationSchema(Schema::object(name, std::nullopt, std::move(properties)));
}

CategoryGenerationSchemaDescriptor::Tags CategoryGenerationSchemaDescriptor::readTags(const GeneratedContent& content)
{
    Tags tags;
    // The first name of each key.
    std::vector<std::pair<QString, QString>> firstNames;
    for (const GeneratedContent& tag : content.objects(QStringLiteral("tags"))) {
        const QString name = tag.string(QStringLiteral("name"));
        const QStringList aliases = tag.strings(QStringLiteral("aliases"));
        const QString key = TagName::normalize(name);
        const auto seen
            = std::find_if(firstNames.begin(), firstNames.end(), [&](const auto& entry) { return entry.first == key; });
        // The key only detects a repeat; names and aliases are filed under the first spelling, so
        // every later look-up must use that one.
        if (seen == firstNames.end()) {
            firstNames.emplace_back(key, name);
            tags.names.push_back(name);
            if (!aliases.isEmpty())
                tags.aliases.set(name, aliases.mid(0, maximumAliases));
            continue;
        }
        const QString& first = seen->second;
        // The merged list is not cut again: five aliases from the first tag and two new ones from
        // a repeat give seven. Repeats are dropped by exact text, not by normalised key.
        const QStringList* current = tags.aliases.find(first);
        QStringList merged;
        for (const QString& alias : (current ? *current : QStringList()) + aliases)
            if (!merged.contains(alias))
                merged.push_back(alias);
        tags.aliases.set(first, std::move(merged));
    }
    return tags;
}

SummaryResult CategoryGenerationSchemaDescriptor::readSummary(const GeneratedContent& content)
{
    Tags tags = readTags(content);
    SummaryResult result;
    result.tldr = content.string(QStringLiteral("tldr"));
    result.category = content.string(QStringLiteral("category"));
    result.tags = std::move(tags.names);
    result.tagAliases = std::move(tags.aliases);
    return result;
}

}  // namespace pellora
