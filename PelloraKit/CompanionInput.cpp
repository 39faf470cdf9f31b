/*
 * Builds the input made from a bookmark's text, checks its limits, compares it and converts it to
 * JSON and back. Only make shortens anything; fromJson keeps the text as it was read. Neither
 * calls hasValidFields, so a caller that depends on the limits has to ask for the check itself.
 */
#include "PelloraKit/CompanionInput.h"

#include "PelloraShareCore/CompanionJson.h"
#include "PelloraShareCore/CompanionJsonReader.h"
#include "PelloraShareCore/CompanionText.h"

#include <nlohmann/json.hpp>

namespace pellora {

CompanionInput CompanionInput::make(QUuid bookmarkID, QString fingerprint, QString title, QString text,
                                    std::optional<QString> profile, std::optional<QString> language)
{
    // The three leading blanks are the device context, the target Mac and the owner generation.
    // Only the text is cut to its limit: an overlong title is kept as given and then fails
    // hasValidFields.
    return {std::nullopt,
            std::nullopt,
            std::nullopt,
            bookmarkID,
            std::move(fingerprint),
            std::move(title),
            CompanionText::prefix(text, maximumTextLength),
            std::move(profile),
            std::move(language)};
}

bool CompanionInput::hasValidFields() const
{
    // Absent is fine and so is 0; -1 is refused.
    if (ownerGeneration && *ownerGeneration < 0)
        return false;
    // Only an upper limit applies, so an empty title passes, while the text below must have
    // content.
    if (CompanionText::characterCount(title) > maximumTitleLength)
        return false;
    if (!CompanionText::isFilledWithin(text, maximumTextLength))
        return false;
    // Profile and language may be absent, but a present one must not be empty.
    if (profile && !CompanionText::isNonEmptyWithin(*profile, maximumProfileLength))
        return false;
    if (language && !CompanionText::isNonEmptyWithin(*language, maximumLanguageLength))
        return false;
    return !deviceContext || deviceContext->isValid();
}

nlohmann::json CompanionInput::toJson() const
{
    nlohmann::json value{{"bookmarkID", CompanionJson::uuid(bookmarkID)},
                         {"fingerprint", CompanionJson::text(fingerprint)},
                         {"title", CompanionJson::text(title)},
                         {"text", CompanionJson::text(text)}};
    if (deviceContext)
        value["deviceContext"] = deviceContext->toJson();
    if (targetMacID)
        value["targetMacID"] = CompanionJson::uuid(*targetMacID);
    if (ownerGeneration)
        value["ownerGeneration"] = *ownerGeneration;
    if (profile)
        value["profile"] = CompanionJson::text(*profile);
    if (language)
        value["language"] = CompanionJson::text(*language);
    return value;
}

CompanionInput CompanionInput::fromJson(const nlohmann::json& value, const QStringList& codingPath)
{
    const CompanionJsonReader reader(value, codingPath);
    // Filled by position, so this order has to follow the field declarations. Neighbouring members
    // of the same type, such as fingerprint, title and text, could be swapped without a compile
    // error.
    return {reader.optionalNested<CompanionDeviceContext>("deviceContext"),
            reader.optionalUuid("targetMacID"),
            reader.optionalInt64("ownerGeneration"),
            reader.uuid("bookmarkID"),
            reader.string("fingerprint"),
            reader.string("title"),
            reader.string("text"),
            reader.optionalString("profile"),
            reader.optionalString("language")};
}

// Text fields go through CompanionText::equal and the rest through their own operators, which is
// why the comparison is not defaulted. A new field must be added here, or it would not count
// towards equality.
bool operator==(const CompanionInput& a, const CompanionInput& b)
{
    return a.deviceContext == b.deviceContext && a.targetMacID == b.targetMacID
        && a.ownerGeneration == b.ownerGeneration && a.bookmarkID == b.bookmarkID
        && CompanionText::equal(a.fingerprint, b.fingerprint) && CompanionText::equal(a.title, b.title)
        && CompanionText::equal(a.text, b.text) && CompanionText::equal(a.profile, b.profile)
        && CompanionText::equal(a.language, b.language);
}

}  // namespace pellora
