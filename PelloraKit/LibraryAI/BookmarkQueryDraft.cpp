/*
 * Defines the structure a language model must fill in for a bookmark search and reads the
 * generated content back into a draft. The schema and the reader are tied only by property names,
 * so a name changed in one must change in the other.
 */
#include "PelloraKit/LibraryAI/BookmarkQueryDraft.h"

namespace pellora {

GenerationSchema BookmarkQueryDraft::generationSchema()
{
    using Schema = DynamicGenerationSchema;
    // The names and descriptions are converted as Latin-1, so texts passed here must stay within
    // that set.
    const auto optionalText = [](const char* name, const char* description) {
        return Schema::Property(QString::fromLatin1(name), QString::fromLatin1(description), Schema::string(), true);
    };
    return GenerationSchema(Schema::object(
        QStringLiteral("BookmarkQueryDraft"), std::nullopt,
        {optionalText("text", "Keyword text to keep for ordinary search; nil if none"),
         optionalText("category", "One of the fixed categories; nil if no category is specified"),
         Schema::Property(QStringLiteral("tags"),
                          QStringLiteral("Tags that must all match; empty array if none specified"),
                          Schema::array(Schema::string(), std::nullopt, std::nullopt)),
         optionalText("createdAfter", "Start of the created-date range, ISO 8601 format; nil if unspecified"),
         optionalText("createdBefore", "End of the created-date range, ISO 8601 format; nil if unspecified"),
         Schema::Property(QStringLiteral("unreadOnly"), QStringLiteral("true to search unread bookmarks only"),
                          Schema::boolean())}));
}

// Copies the values without interpreting them. The schema declares the category and both dates as
// plain strings, with their format given only in the descriptions, so a caller must be ready for
// unknown categories and unparsable dates.
BookmarkQueryDraft BookmarkQueryDraft::fromContent(const GeneratedContent& content)
{
    BookmarkQueryDraft draft;
    draft.text = content.optionalString(QStringLiteral("text"));
    draft.category = content.optionalString(QStringLiteral("category"));
    draft.tags = content.strings(QStringLiteral("tags"));
    draft.createdAfter = content.optionalString(QStringLiteral("createdAfter"));
    draft.createdBefore = content.optionalString(QStringLiteral("createdBefore"));
    draft.unreadOnly = content.boolean(QStringLiteral("unreadOnly"));
    return draft;
}

}  // namespace pellora
