#pragma once

#include "platform/foundation/CaseError.h"
#include "platform/languagemodel/DynamicGenerationSchema.h"

#include <QString>
#include <array>

namespace pellora {

enum class GenerationSchemaErrorCase {
    duplicateType,        // two different named types share a name
    duplicateProperty,    // an object names a property twice
    emptyTypeChoices,     // a choice without strings
    invalidElementCount,  // an array bound below 0, or a minimum above the maximum
};
constexpr std::array<RawName<GenerationSchemaErrorCase>, 4> rawNames(GenerationSchemaErrorCase)
{
    using Case = GenerationSchemaErrorCase;
    return {{{Case::duplicateType, "duplicateType"},
             {Case::duplicateProperty, "duplicateProperty"},
             {Case::emptyTypeChoices, "emptyTypeChoices"},
             {Case::invalidElementCount, "invalidElementCount"}}};
}

// The shape a guided generation must follow: a checked DynamicGenerationSchema root. Every named
// type (choice or object) has a name of its own (the same definition used twice is one type), an
// object's property names are distinct, a choice offers at least one string, and an array's bounds
// are not negative and do not cross.
class GenerationSchema {
public:
    class SchemaError final : public CaseError<GenerationSchemaErrorCase, QString> {
    public:
        using CaseError::CaseError;
        // The name of the type at fault (empty for an unnamed array).
        const QString& schemaTypeName() const { return detail(); }

        QString typeName() const override { return QStringLiteral("GenerationSchema.SchemaError"); }
        QString debugDescription() const override;
    };

    // Throws SchemaError when `root` breaks one of the rules above.
    explicit GenerationSchema(DynamicGenerationSchema root);

    const DynamicGenerationSchema& root() const { return root_; }

    friend bool operator==(const GenerationSchema&, const GenerationSchema&) = default;

private:
    DynamicGenerationSchema root_;
};

}  // namespace pellora
