#pragma once

#include "PelloraKit/Library/AppContentLanguage.h"
#include "PelloraKit/LibraryAI/SummaryResult.h"
#include "platform/languagemodel/GeneratedContent.h"
#include "platform/languagemodel/GenerationSchema.h"

#include <QStringList>

namespace pellora {

// The generation schema of a summary or classification answer over category names known only at
// run time: an optional-in-kind `tldr` (summary runs only), a `category` that is one of the names,
// and 3 to 5 `tags`, each a name with 0 to 5 aliases. Made only from valid names; immutable.
class CategoryGenerationSchemaDescriptor {
public:
    static constexpr int minimumTags = 3;
    static constexpr int maximumTags = 5;
    static constexpr int maximumAliases = 5;

    // The tags read from an answer: names as generated, one per normalised key, and their aliases.
    struct Tags {
        QStringList names;
        TagAliases aliases;
    };

    // Throws CategoryGenerationSchemaDescriptorError for no names, a blank name (by index) or the
    // same exact name twice; the first offender decides, a blank before a repeat.
    CategoryGenerationSchemaDescriptor(QStringList choices, bool includesTLDR);

    const QStringList& choices() const { return choices_; }
    bool includesTLDR() const { return includesTLDR_; }

    // The schema under root name `name` (its sub-schemas `name` + "Category" and `name` + "Tag"),
    // described for `language`. Throws GenerationSchema::SchemaError.
    GenerationSchema makeSchema(const QString& name, AppContentLanguage language) const;

    // "tags" of a whole answer: a later tag whose key was seen adds its aliases to the first one's
    // (repeats dropped), the first's own are cut to five. Throws GeneratedContent::ContentError.
    static Tags readTags(const GeneratedContent& content);
    // Tags, then "tldr", then "category".
    static SummaryResult readSummary(const GeneratedContent& content);

private:
    QStringList choices_;
    bool includesTLDR_;
};

}  // namespace pellora
