/*
 * Checks a schema tree once, at construction, by walking it depth first with a single map of named
 * types shared by the whole walk. The first broken rule met throws, so a constructed
 * GenerationSchema has passed every check.
 */
#include "platform/languagemodel/GenerationSchema.h"

#include <map>
#include <set>

namespace pellora {

namespace {

using Case = GenerationSchema::SchemaError::Case;

void check(const DynamicGenerationSchema& schema, std::map<QString, const DynamicGenerationSchema*>& types)
{
    using Kind = DynamicGenerationSchema::Kind;
    if (schema.kind() == Kind::choice || schema.kind() == Kind::object) {
        const auto [found, inserted] = types.emplace(schema.name(), &schema);
        // A failed emplace keeps the first definition, and the new one must equal it in full. A
        // type that nests a different type under its own name is therefore refused.
        if (!inserted && !(*found->second == schema))
            throw GenerationSchema::SchemaError(Case::duplicateType, schema.name());
    }
    switch (schema.kind()) {
    case Kind::string:
    case Kind::boolean: return;
    case Kind::choice:
        if (schema.choices().empty())
            throw GenerationSchema::SchemaError(Case::emptyTypeChoices, schema.name());
        return;
    case Kind::array: {
        const auto minimum = schema.minimumElements();
        const auto maximum = schema.maximumElements();
        // Equal bounds pass, as does 0; 3 with 2 fails. An absent bound is not compared.
        if ((minimum && *minimum < 0) || (maximum && *maximum < 0) || (minimum && maximum && *minimum > *maximum))
            throw GenerationSchema::SchemaError(Case::invalidElementCount, QString());
        check(*schema.element(), types);
        return;
    }
    case Kind::object: {
        // A fresh set for each object, so two objects may both have a property "title".
        std::set<QString> names;
        for (const auto& property : schema.properties()) {
            // The error carries the object's type name, not the repeated property.
            if (!names.insert(property.name).second)
                throw GenerationSchema::SchemaError(Case::duplicateProperty, schema.name());
            check(*property.schema, types);
        }
        return;
    }
    }
}

}  // namespace

QString GenerationSchema::SchemaError::debugDescription() const
{
    return QStringLiteral("GenerationSchema.SchemaError.%1(\"%2\")").arg(caseName(), detail());
}

GenerationSchema::GenerationSchema(DynamicGenerationSchema root) : root_(std::move(root))
{
    std::map<QString, const DynamicGenerationSchema*> types;
    // Checks the member, since root has been moved from; the map's pointers refer to nodes that
    // root_ keeps alive.
    check(root_, types);
}

}  // namespace pellora
