/*
 * Reads typed properties out of JSON text. Every reading parses the whole text again, since only
 * the string is stored, then goes through one chain of helpers: the root object, the member, the
 * required check and, for lists, the array check. Each step throws its own error case, so a caller
 * can tell broken text from a missing property or a wrong type.
 */
#include "platform/languagemodel/GeneratedContent.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace pellora {

namespace {

using Case = GeneratedContent::ContentError::Case;

// Text cut off in the middle, such as {"a":1 without its closing brace, fails as invalidJSON, so a
// partial answer cannot be read this way.
QJsonObject object(const QString& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw GeneratedContent::ContentError(Case::invalidJSON, QString());
    if (!document.isObject())
        throw GeneratedContent::ContentError(Case::notAnObject, QString());
    return document.object();
}

// Absent for a missing or null property.
std::optional<QJsonValue> member(const QString& json, const QString& property)
{
    const QJsonObject root = object(json);
    const auto found = root.constFind(property);
    if (found == root.constEnd() || found->isNull())
        return std::nullopt;
    // Returns a copy, because the iterator points into the local root object.
    return *found;
}

QJsonValue required(const QString& json, const QString& property)
{
    auto value = member(json, property);
    // An explicit null ends up here too, so it is reported as missingProperty and not as
    // typeMismatch.
    if (!value)
        throw GeneratedContent::ContentError(Case::missingProperty, property);
    return *value;
}

QJsonArray array(const QString& json, const QString& property)
{
    const QJsonValue value = required(json, property);
    if (!value.isArray())
        throw GeneratedContent::ContentError(Case::typeMismatch, property);
    return value.toArray();
}

}  // namespace

QString GeneratedContent::ContentError::debugDescription() const
{
    return QStringLiteral("GeneratedContent.ContentError.%1(\"%2\")").arg(caseName(), detail());
}

QString GeneratedContent::string(const QString& property) const
{
    const QJsonValue value = required(jsonString_, property);
    if (!value.isString())
        throw ContentError(Case::typeMismatch, property);
    return value.toString();
}

std::optional<QString> GeneratedContent::optionalString(const QString& property) const
{
    const auto value = member(jsonString_, property);
    if (!value)
        return std::nullopt;
    // Optional covers absence only: a number under this name still throws.
    if (!value->isString())
        throw ContentError(Case::typeMismatch, property);
    return value->toString();
}

QStringList GeneratedContent::strings(const QString& property) const
{
    QStringList out;
    for (const QJsonValue& element : array(jsonString_, property)) {
        // One wrong element fails the whole reading: ["a", 1] throws and returns no partial list,
        // while [] gives an empty one. The error names the property, not the index.
        if (!element.isString())
            throw ContentError(Case::typeMismatch, property);
        out.push_back(element.toString());
    }
    return out;
}

bool GeneratedContent::boolean(const QString& property) const
{
    const QJsonValue value = required(jsonString_, property);
    if (!value.isBool())
        throw ContentError(Case::typeMismatch, property);
    return value.toBool();
}

std::vector<GeneratedContent> GeneratedContent::objects(const QString& property) const
{
    std::vector<GeneratedContent> out;
    for (const QJsonValue& element : array(jsonString_, property)) {
        if (!element.isObject())
            throw ContentError(Case::typeMismatch, property);
        // The element is written out again as compact JSON, so its spacing and key order may
        // differ from the source text. That matters to operator==, which compares the text.
        out.emplace_back(QString::fromUtf8(QJsonDocument(element.toObject()).toJson(QJsonDocument::Compact)));
    }
    return out;
}

}  // namespace pellora
