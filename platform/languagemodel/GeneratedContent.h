#pragma once

#include "platform/foundation/CaseError.h"

#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

namespace pellora {

enum class GeneratedContentErrorCase {
    invalidJSON,      // the content is not a whole JSON value
    notAnObject,      // properties were read from a value that is not an object
    missingProperty,  // a required property is absent (or null)
    typeMismatch,     // the property holds another kind of value
};
constexpr std::array<RawName<GeneratedContentErrorCase>, 4> rawNames(GeneratedContentErrorCase)
{
    using Case = GeneratedContentErrorCase;
    return {{{Case::invalidJSON, "invalidJSON"},
             {Case::notAnObject, "notAnObject"},
             {Case::missingProperty, "missingProperty"},
             {Case::typeMismatch, "typeMismatch"}}};
}

// What a guided generation has produced so far, as the JSON text of a value of its schema (a
// partial answer while it streams), and the typed reading of the properties of a whole answer.
class GeneratedContent {
public:
    // A property that a reading asked for is not there, or holds another kind of value.
    class ContentError final : public CaseError<GeneratedContentErrorCase, QString> {
    public:
        using CaseError::CaseError;
        const QString& property() const { return detail(); }

        QString typeName() const override { return QStringLiteral("GeneratedContent.ContentError"); }
        QString debugDescription() const override;
    };

    explicit GeneratedContent(QString jsonString) : jsonString_(std::move(jsonString)) {}

    const QString& jsonString() const { return jsonString_; }

    // The value of a property of this object; ContentError when it is missing, null or of
    // another kind. The optional readings give absent for a missing or null property.
    QString string(const QString& property) const;
    std::optional<QString> optionalString(const QString& property) const;
    QStringList strings(const QString& property) const;
    bool boolean(const QString& property) const;
    // An array of objects, each as content of its own.
    std::vector<GeneratedContent> objects(const QString& property) const;

    friend bool operator==(const GeneratedContent&, const GeneratedContent&) = default;

private:
    QString jsonString_;
};

}  // namespace pellora
