#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

namespace pellora {

// What a guided generation has produced so far, as the JSON text of a value of its schema (a
// partial answer while it streams), and the typed reading of the properties of a whole answer.
class GeneratedContent {
public:
    // A property that a reading asked for is not there, or holds another kind of value.
    class ContentError final : public Error {
    public:
        enum class Case {
            invalidJSON,      // the content is not a whole JSON value
            notAnObject,      // properties were read from a value that is not an object
            missingProperty,  // a required property is absent (or null)
            typeMismatch,     // the property holds another kind of value
        };

        ContentError(Case errorCase, QString property) : case_(errorCase), property_(std::move(property)) {}
        Case errorCase() const { return case_; }
        const QString& property() const { return property_; }

        QString typeName() const override { return QStringLiteral("GeneratedContent.ContentError"); }
        QString caseName() const override;
        QString debugDescription() const override;

    private:
        Case case_;
        QString property_;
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

constexpr std::array<RawName<GeneratedContent::ContentError::Case>, 4> rawNames(GeneratedContent::ContentError::Case)
{
    using Case = GeneratedContent::ContentError::Case;
    return {{{Case::invalidJSON, "invalidJSON"},
             {Case::notAnObject, "notAnObject"},
             {Case::missingProperty, "missingProperty"},
             {Case::typeMismatch, "typeMismatch"}}};
}

}  // namespace pellora
