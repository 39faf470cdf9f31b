/*
 * Builds, checks, converts and compares companion results along with their categories and tags.
 * Decoding takes the fields as they come, and isValidStoredRecord then applies the limits, calling
 * hasValidClassification for the optional part. Equality of the nested types is defined here as
 * well, so comparing two results reaches CompanionText::equal for their names and aliases.
 */
#include "PelloraKit/CompanionRecords/CompanionResult.h"

#include "PelloraShareCore/Identity/CompanionText.h"
#include "platform/foundation/JsonCoding.h"

#include <algorithm>
#include <cmath>

namespace pellora {

namespace {
// Order counts: the same aliases in another order are not equal. The sizes must be compared first,
// because this form of std::equal takes no end for the second range and would read past a shorter
// b.
bool sameTexts(const std::vector<QString>& a, const std::vector<QString>& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const QString& x, const QString& y) {
               return CompanionText::equal(x, y);
           });
}
}  // namespace

JsonValue CompanionResultCategory::toJson() const
{
    return JsonObjectBuilder().set("id", id).set("name", name).build();
}

CompanionResultCategory CompanionResultCategory::fromJson(const JsonReader& in)
{
    return {in.required<QUuid>("id"), in.required<QString>("name")};
}

bool operator==(const CompanionResultCategory& a, const CompanionResultCategory& b)
{
    return a.id == b.id && CompanionText::equal(a.name, b.name);
}

JsonValue CompanionResultTag::toJson() const
{
    return JsonObjectBuilder().set("name", name).set("aliases", aliases).build();
}

CompanionResultTag CompanionResultTag::fromJson(const JsonReader& in)
{
    return {in.required<QString>("name"), in.required<std::vector<QString>>("aliases")};
}

bool operator==(const CompanionResultTag& a, const CompanionResultTag& b)
{
    return CompanionText::equal(a.name, b.name) && sameTexts(a.aliases, b.aliases);
}

// Only the values passed in are set. The device, Mac, owner generation and intake identifiers are
// not parameters and keep the defaults of a new result. Nothing is validated here.
CompanionResult CompanionResult::make(QUuid requestID, QString fingerprint, QString text, QString modelRevision,
                                      QString promptRevision, Date completedAt, std::optional<CompanionResultKind> kind,
                                      std::optional<CompanionResultCategory> category,
                                      std::optional<std::vector<CompanionResultTag>> tags)
{
    CompanionResult result;
    result.requestID = requestID;
    result.fingerprint = std::move(fingerprint);
    result.text = std::move(text);
    result.modelRevision = std::move(modelRevision);
    result.promptRevision = std::move(promptRevision);
    result.completedAt = completedAt;
    result.kind = kind;
    result.category = std::move(category);
    result.tags = std::move(tags);
    return result;
}

bool CompanionResult::hasClassification() const
{
    // This tests presence, not content, so an empty tag list still counts as tags.
    return kind && category && tags;
}

// A classification is all or nothing. A result with none of the three parts is valid, one with a
// kind and category but no tags is not, and adding an empty tag list makes it pass the tag checks.
bool CompanionResult::hasValidClassification() const
{
    if (!kind && !category && !tags)
        return true;
    if (!hasClassification())
        return false;
    // Reading category and tags from here on relies on the presence check above.
    if (!CompanionText::isFilledWithin(category->name, maximumCategoryNameLength))
        return false;
    // The cast gives both sides of the comparison the same signed type.
    if (qsizetype(tags->size()) > maximumTagCount)
        return false;
    for (const CompanionResultTag& tag : *tags) {
        // One bad tag refuses the whole result. Aliases share the length limit of tag names but
        // have a count limit of their own, for each tag.
        if (!CompanionText::isFilledWithin(tag.name, maximumTagLength)
            || qsizetype(tag.aliases.size()) > maximumAliasCount)
            return false;
        for (const QString& alias : tag.aliases)
            if (!CompanionText::isFilledWithin(alias, maximumTagLength))
                return false;
    }
    return true;
}

bool CompanionResult::isValidStoredRecord() const
{
    // An intake identifier may be absent, but when present it must equal the request identifier,
    // the same rule that jobs keep. The device, Mac and owner generation fields are not examined
    // here.
    return (!intakeID || *intakeID == requestID) && CompanionText::isLowerHexDigest(fingerprint)
        && CompanionText::isFilledWithin(text, maximumTextLength)
        && CompanionText::isNonEmptyWithin(modelRevision, maximumRevisionLength)
        && CompanionText::isNonEmptyWithin(promptRevision, maximumRevisionLength)
        && std::isfinite(completedAt.secondsSinceReferenceDate) && hasValidClassification();
}

JsonValue CompanionResult::toJson() const
{
    return JsonObjectBuilder()
        .set("clientDeviceID", clientDeviceID)
        .set("macID", macID)
        .set("ownerGeneration", ownerGeneration)
        .set("requestID", requestID)
        .set("fingerprint", fingerprint)
        .set("text", text)
        .set("modelRevision", modelRevision)
        .set("promptRevision", promptRevision)
        .set("completedAt", completedAt)
        .set("intakeID", intakeID)
        .set("kind", kind)
        .set("category", category)
        .set("tags", tags)
        .build();
}

// Older or partial shapes aside, the keys read with optional may be missing, and a partly filled
// classification still decodes. It is hasValidClassification that refuses it.
CompanionResult CompanionResult::fromJson(const JsonReader& in)
{
    CompanionResult result;
    result.clientDeviceID = in.optional<QUuid>("clientDeviceID");
    result.macID = in.optional<QUuid>("macID");
    result.ownerGeneration = in.optional<qint64>("ownerGeneration");
    result.requestID = in.required<QUuid>("requestID");
    result.fingerprint = in.required<QString>("fingerprint");
    result.text = in.required<QString>("text");
    result.modelRevision = in.required<QString>("modelRevision");
    result.promptRevision = in.required<QString>("promptRevision");
    result.completedAt = in.required<Date>("completedAt");
    result.intakeID = in.optional<QUuid>("intakeID");
    result.kind = in.optional("kind", JsonDecode::raw(&fromRaw<CompanionResultKind>));
    result.category = in.optional<CompanionResultCategory>("category");
    result.tags = in.optional<std::vector<CompanionResultTag>>("tags");
    return result;
}

bool operator==(const CompanionResult& a, const CompanionResult& b)
{
    // Tags are compared in order through the operator above, so the same tags listed differently
    // make two results unequal.
    return a.clientDeviceID == b.clientDeviceID && a.macID == b.macID && a.ownerGeneration == b.ownerGeneration
        && a.requestID == b.requestID && CompanionText::equal(a.fingerprint, b.fingerprint)
        && CompanionText::equal(a.text, b.text) && CompanionText::equal(a.modelRevision, b.modelRevision)
        && CompanionText::equal(a.promptRevision, b.promptRevision) && a.completedAt == b.completedAt
        && a.intakeID == b.intakeID && a.kind == b.kind && a.category == b.category && a.tags == b.tags;
}

}  // namespace pellora
