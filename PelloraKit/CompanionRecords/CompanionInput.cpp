/*
 * Builds, checks, compares and serialises the article data that a job works on. make shortens the
 * text to its limit, while hasValidFields checks the limits on title, text, profile and language
 * without changing anything. Decoding neither cuts nor checks, so stored input has to go through
 * hasValidFields.
 */
#include "PelloraKit/CompanionRecords/CompanionInput.h"

#include "PelloraShareCore/Identity/CompanionText.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Text.h"

namespace pellora {

CompanionInput CompanionInput::make(QUuid bookmarkID, QString fingerprint, QString title, QString text,
                                    std::optional<QString> profile, std::optional<QString> language)
{
    // The three empty values are the device context, target Mac and owner generation. The text is
    // cut by graphemes, so a character made of several code points is not split. The title is
    // passed on uncut, so one over 512 graphemes is accepted here and fails in hasValidFields.
    return {std::nullopt,
            std::nullopt,
            std::nullopt,
            bookmarkID,
            std::move(fingerprint),
            std::move(title),
            Text::prefixGraphemes(text, maximumTextLength),
            std::move(profile),
            std::move(language)};
}

bool CompanionInput::hasValidFields() const
{
    if (ownerGeneration && *ownerGeneration < 0)
        return false;
    // The title has an upper limit only, so an empty one is valid.
    if (Text::graphemeCount(title) > maximumTitleLength)
        return false;
    if (!CompanionText::isFilledWithin(text, maximumTextLength))
        return false;
    // A missing profile is fine, but one that is present must not be empty; the language follows
    // the same rule.
    if (profile && !CompanionText::isNonEmptyWithin(*profile, maximumProfileLength))
        return false;
    if (language && !CompanionText::isNonEmptyWithin(*language, maximumLanguageLength))
        return false;
    return !deviceContext || deviceContext->isValid();
}

JsonValue CompanionInput::toJson() const
{
    return JsonObjectBuilder()
        .set("deviceContext", deviceContext)
        .set("targetMacID", targetMacID)
        .set("ownerGeneration", ownerGeneration)
        .set("bookmarkID", bookmarkID)
        .set("fingerprint", fingerprint)
        .set("title", title)
        .set("text", text)
        .set("profile", profile)
        .set("language", language)
        .build();
}

CompanionInput CompanionInput::fromJson(const JsonReader& in)
{
    // The order follows the struct, where fingerprint, title and text are neighbours of one type
    // and could be swapped without a compiler error.
    return {in.optional<CompanionDeviceContext>("deviceContext"),
            in.optional<QUuid>("targetMacID"),
            in.optional<qint64>("ownerGeneration"),
            in.required<QUuid>("bookmarkID"),
            in.required<QString>("fingerprint"),
            in.required<QString>("title"),
            in.required<QString>("text"),
            in.optional<QString>("profile"),
            in.optional<QString>("language")};
}

// Text fields are compared through CompanionText::equal, the others with their own operators. A
// new field has to be added here, or inputs differing only in it count as equal.
bool operator==(const CompanionInput& a, const CompanionInput& b)
{
    return a.deviceContext == b.deviceContext && a.targetMacID == b.targetMacID
        && a.ownerGeneration == b.ownerGeneration && a.bookmarkID == b.bookmarkID
        && CompanionText::equal(a.fingerprint, b.fingerprint) && CompanionText::equal(a.title, b.title)
        && CompanionText::equal(a.text, b.text) && CompanionText::equal(a.profile, b.profile)
        && CompanionText::equal(a.language, b.language);
}

}  // namespace pellora
