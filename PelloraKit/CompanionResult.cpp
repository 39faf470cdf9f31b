/*
 * Builds, validates, compares and JSON-codes a job's result with its optional category and tags.
 * The nested types code themselves, and the result's own toJson and fromJson call on them.
 * Decoding does not apply the record limits: those are in isValidStoredRecord, which also runs the
 * classification check. Text comparisons go through CompanionText::equal throughout, so equality
 * of results follows that function's rule.
 */
#include "PelloraKit/CompanionResult.h"

#include "PelloraShareCore/CompanionJson.h"
#include "PelloraShareCore/CompanionJsonReader.h"
#include "PelloraShareCore/CompanionText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace pellora {

namespace {
// Indexed by the enumerator's numeric value, so the order must match CompanionResultKind.
constexpr std::array<const char*, 2> kindNames{"summary", "classification"};

// Order matters: the same aliases in another sequence are unequal. The sizes are compared first
// because this form of std::equal would read past the end of a shorter `b`.
bool sameTexts(const QStringList& a, const QStringList& b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](const QString& x, const QString& y) {
               return CompanionText::equal(x, y);
           });
}
}  // namespace

QString toRaw(CompanionResultKind value) { return QLatin1String(kindNames[size_t(value)]); }
template <>
std::optional<CompanionResultKind> fromRaw<CompanionResultKind>(const QString& raw)
{
    return lookUpRaw<CompanionResultKind>(raw, kindNames);
}

nlohmann::json CompanionResultCategory::toJson() const
{
    // Each inner pair begins with a string, which makes nlohmann build an object rather than an
    // array of arrays.
    return nlohmann::json{{"id", CompanionJson::uuid(id)}, {"name", CompanionJson::text(name)}};
}

CompanionResultCategory CompanionResultCategory::fromJson(const nlohmann::json& value, const QStringList& codingPath)
{
    const CompanionJsonReader reader(value, codingPath);
    return {reader.uuid("id"), reader.string("name")};
}

bool operator==(const CompanionResultCategory& a, const CompanionResultCategory& b)
{
    return a.id == b.id && CompanionText::equal(a.name, b.name);
}

nlohmann::json CompanionResultTag::toJson() const
{
    // Started as an explicit array so that a tag without aliases writes [] and not null, which a
    // default-constructed json value would give.
    nlohmann::json aliasValues = nlohmann::json::array();
    for (const QString& alias : aliases)
        aliasValues.push_back(CompanionJson::text(alias));
    return nlohmann::json{{"name", CompanionJson::text(name)}, {"aliases", aliasValues}};
}

CompanionResultTag CompanionResultTag::fromJson(const nlohmann::json& value, const QStringList& codingPath)
{
    const CompanionJsonReader reader(value, codingPath);
    return {reader.string("name"), reader.stringArray("aliases")};
}

bool operator==(const CompanionResultTag& a, const CompanionResultTag& b)
{
    return CompanionText::equal(a.name, b.name) && sameTexts(a.aliases, b.aliases);
}

// Leaves clientDeviceID, macID, ownerGeneration and intakeID absent. Nothing is validated here, so
// the caller still has to check the finished result.
CompanionResult CompanionResult::make(QUuid requestID, QString fingerprint, QString text, QString modelRevision,
                                      QString promptRevision, Date completedAt,
                                      std::optional<CompanionResultKind> kind,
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
    // Tests presence only, not content.
    return kind && category && tags;
}

bool CompanionResult::hasValidClassification() const
{
    // A result without any classification is valid. One with a kind but no category or tags is
    // refused by the next test, whichever kind it is.
    if (!kind && !category && !tags)
        return true;
    if (!hasClassification())
        return false;
    if (!CompanionText::isFilledWithin(category->name, maximumCategoryNameLength))
        return false;
    // The vector's size is unsigned; the cast keeps the comparison with the signed limit from
    // mixing signedness.
    if (qsizetype(tags->size()) > maximumTagCount)
        return false;
    // Aliases share the length limit of tag names, and one bad alias refuses the whole result.
    // Empty tag and alias lists pass; the largest accepted classification has 8 tags with 8
    // aliases each, 64 aliases in all.
    for (const CompanionResultTag& tag : *tags) {
        if (!CompanionText::isFilledWithin(tag.name, maximumTagLength) || tag.aliases.size() > maximumAliasCount)
            return false;
        for (const QString& alias : tag.aliases)
            if (!CompanionText::isFilledWithin(alias, maximumTagLength))
                return false;
    }
    return true;
}

bool CompanionResult::isValidStoredRecord() const
{
    // An intake ID may be absent but must otherwise equal the request ID. The device, the Mac and
    // the owner generation are not examined, so a result can pass before they are filled in.
    return (!intakeID || *intakeID == requestID) && CompanionText::isLowerHexDigest(fingerprint)
        && CompanionText::isFilledWithin(text, maximumTextLength)
        && CompanionText::isNonEmptyWithin(modelRevision, maximumRevisionLength)
        && CompanionText::isNonEmptyWithin(promptRevision, maximumRevisionLength)
        && std::isfinite(completedAt.secondsSinceReferenceDate) && hasValidClassification();
}

nlohmann::json CompanionResult::toJson() const
{
    // These six keys are written for every result. The date is a plain number of seconds; nlohmann
    // would print a non-finite one as null, which is one reason isValidStoredRecord demands a
    // finite date.
    nlohmann::json value{{"requestID", CompanionJson::uuid(requestID)},
                         {"fingerprint", CompanionJson::text(fingerprint)},
                         {"text", CompanionJson::text(text)},
                         {"modelRevision", CompanionJson::text(modelRevision)},
                         {"promptRevision", CompanionJson::text(promptRevision)},
                         {"completedAt", completedAt.secondsSinceReferenceDate}};
    // Absent optional fields are left out of the object from here on, rather than written as null.
    if (clientDeviceID)
        value["clientDeviceID"] = CompanionJson::uuid(*clientDeviceID);
    if (macID)
        value["macID"] = CompanionJson::uuid(*macID);
    if (ownerGeneration)
        value["ownerGeneration"] = *ownerGeneration;
    if (intakeID)
        value["intakeID"] = CompanionJson::uuid(*intakeID);
    if (kind)
        value["kind"] = CompanionJson::text(toRaw(*kind));
    if (category)
        value["category"] = category->toJson();
    // An empty list still writes "tags": [], which keeps it distinct from absent tags;
    // hasClassification depends on that difference.
    if (tags) {
        nlohmann::json tagValues = nlohmann::json::array();
        for (const CompanionResultTag& tag : *tags)
            tagValues.push_back(tag.toJson());
        value["tags"] = tagValues;
    }
    return value;
}

CompanionResult CompanionResult::fromJson(const nlohmann::json& value, const QStringList& codingPath)
{
    // The coding path is handed to the reader along with the value, so nested values are read with
    // knowledge of where they sit.
    const CompanionJsonReader reader(value, codingPath);
    CompanionResult result;
    result.clientDeviceID = reader.optionalUuid("clientDeviceID");
    result.macID = reader.optionalUuid("macID");
    result.ownerGeneration = reader.optionalInt64("ownerGeneration");
    result.requestID = reader.uuid("requestID");
    result.fingerprint = reader.string("fingerprint");
    result.text = reader.string("text");
    result.modelRevision = reader.string("modelRevision");
    result.promptRevision = reader.string("promptRevision");
    result.completedAt = reader.date("completedAt");
    result.intakeID = reader.optionalUuid("intakeID");
    // Goes through fromRaw, so the texts accepted here are those of kindNames.
    result.kind = reader.optionalRawValue<CompanionResultKind>("kind", "CompanionResultKind");
    result.category = reader.optionalNested<CompanionResultCategory>("category");
    result.tags = reader.optionalArray<CompanionResultTag>("tags");
    return result;
}

bool operator==(const CompanionResult& a, const CompanionResult& b)
{
    // Covers all thirteen fields, so a new field has to be added here as well as in toJson and
    // fromJson. Tags compare in order, through their own operator.
    return a.clientDeviceID == b.clientDeviceID && a.macID == b.macID && a.ownerGeneration == b.ownerGeneration
        && a.requestID == b.requestID && CompanionText::equal(a.fingerprint, b.fingerprint)
        && CompanionText::equal(a.text, b.text) && CompanionText::equal(a.modelRevision, b.modelRevision)
        && CompanionText::equal(a.promptRevision, b.promptRevision) && a.completedAt == b.completedAt
        && a.intakeID == b.intakeID && a.kind == b.kind && a.category == b.category && a.tags == b.tags;
}

}  // namespace pellora
