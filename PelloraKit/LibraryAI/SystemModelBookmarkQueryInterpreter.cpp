/*
 * Turns a free-form search sentence into a BookmarkQuery by way of the language model. interpret()
 * picks the answer language, builds instructions and prompt, and awaits a BookmarkQueryDraft that
 * follows a fixed schema. The draft is treated as raw input: sanitizeDraft() drops or normalises
 * each condition, using parseISODate() for the two dates, before a query leaves here. No state is
 * kept between calls, so availability and preferred languages are read afresh each time.
 */
#include "PelloraKit/LibraryAI/SystemModelBookmarkQueryInterpreter.h"

#include "PelloraKit/Library/KitLocalization.h"
#include "PelloraKit/Library/TagName.h"
#include "PelloraKit/LibraryAI/BookmarkQueryInterpreterError.h"
#include "PelloraKit/LibraryAI/BookmarkQuerySanitizationError.h"
#include "platform/foundation/Iso8601.h"
#include "platform/foundation/Text.h"
#include "platform/languagemodel/LanguageModelSession.h"
#include "platform/languagemodel/SystemLanguageModel.h"

namespace pellora {

bool SystemModelBookmarkQueryInterpreter::isAvailable() const
{
    return SystemLanguageModel::defaultModel()->isAvailable();
}

QString SystemModelBookmarkQueryInterpreter::instructions(AppContentLanguage language)
{
    QStringList names;
    // The names are listed in the answer language, and sanitizeDraft() later maps the returned
    // name back to a category.
    for (BookmarkCategory category : allCases<BookmarkCategory>)
        names.push_back(
            KitLocalization::localized(BuiltInCategory::localizationKey(category), ContentLanguage::locale(language)));
    return QStringLiteral("You are an assistant that structures bookmark search filters.\nProcess on-device only. "
                          "Return only conditions explicitly stated or strongly implied by the input.\ncategory must "
                          "be one of the following fixed categories, or nil: ")
        + names.join(QStringLiteral(", ")) + QStringLiteral("\nDates must be ISO 8601.\nRespond with field values in ")
        + ContentLanguage::englishName(language) + QStringLiteral(" where text applies.");
}

QString SystemModelBookmarkQueryInterpreter::prompt(const QString& input, Date now)
{
    return QStringLiteral("Current date/time: ") + Iso8601::text(now).value_or(QString())
        + QStringLiteral("\nSearch input: ") + input;
}

std::optional<Date> SystemModelBookmarkQueryInterpreter::parseISODate(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    // The formats are tried in turn and the first that fits wins: "2024-05-01T10:00:00Z" is taken
    // here, "2024-05-01T10:00:00.5Z" by the next attempt, and "2024-05-01" only by the last.
    if (auto date = Iso8601::parseInternetDateTime(*text, false))
        return date;
    if (auto date = Iso8601::parseInternetDateTime(*text, true))
        return date;
    return Iso8601::parseFullDate(*text);
}

BookmarkQuery SystemModelBookmarkQueryInterpreter::sanitizeDraft(const BookmarkQueryDraft& draft)
{
    BookmarkQuery query;
    query.text = Text::nonBlankTrimmed(draft.text);
    query.category = BuiltInCategory::fromMatchingName(draft.category);
    // A tag that normalises to nothing is skipped and does not fail the draft.
    for (const QString& tag : draft.tags)
        if (QString name = TagName::normalize(tag); !name.isEmpty())
            query.tags.push_back(std::move(name));
    query.createdAfter = parseISODate(draft.createdAfter);
    query.createdBefore = parseISODate(draft.createdBefore);
    query.unreadOnly = draft.unreadOnly;
    // Set here whatever the draft says, and left out of the check below because it is not a search
    // condition.
    query.includeNotes = false;
    if (!query.text && !query.category && query.tags.isEmpty() && !query.createdAfter && !query.createdBefore
        && !query.unreadOnly)
        throw BookmarkQuerySanitizationError();
    return query;
}

QCoro::Task<BookmarkQuery> SystemModelBookmarkQueryInterpreter::interpret(QString input, Date now, std::stop_token stop)
{
    // Checked before any session is opened, so this case keeps its own error and is not folded
    // into generationFailed.
    if (!isAvailable())
        throw BookmarkQueryInterpreterError(BookmarkQueryInterpreterError::Case::unavailable);
    const AppContentLanguage language
        = ContentLanguage::fromPreferredLanguages(KitLocalization::localeProvider()->preferredLanguages());
    QString message;
    try {
        // The session is declared before the task that uses it, so it is destroyed after that
        // task.
        LanguageModelSession session(SystemLanguageModel::defaultModel(), instructions(language));
        auto answering = session.respond(prompt(input, now), BookmarkQueryDraft::generationSchema(), true,
                                         GenerationOptions{}, stop);
        const GeneratedContent content = co_await answering;
        // Sanitizing inside the try lets a draft with no usable condition reach the handler below
        // and be reported like a failed request.
        co_return sanitizeDraft(BookmarkQueryDraft::fromContent(content));
    } catch (const CancellationError&) {
        // This handler has to stay ahead of the general one, or a cancelled search could be
        // reported as a failed one.
        throw;
    } catch (const std::exception& error) {
        message = KitLocalization::localizedDescription(error);
    }
    throw BookmarkQueryInterpreterError::generationFailed(message);
}

}  // namespace pellora
