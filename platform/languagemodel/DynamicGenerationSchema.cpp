/*
 * Builds schema trees through one factory per kind and compares them by content. Each factory
 * fills only the fields its kind uses and leaves the rest at their defaults. Child nodes sit
 * behind shared pointers to const, so copying a tree shares its children instead of cloning them.
 */
#include "platform/languagemodel/DynamicGenerationSchema.h"

namespace pellora {

// The schema moves to the heap because a Property is itself part of a DynamicGenerationSchema and
// cannot hold one by value.
DynamicGenerationSchema::Property::Property(QString name, std::optional<QString> description,
                                            DynamicGenerationSchema schema, bool isOptional)
    : name(std::move(name)), description(std::move(description)),
      schema(std::make_shared<const DynamicGenerationSchema>(std::move(schema))), isOptional(isOptional)
{}

bool operator==(const DynamicGenerationSchema::Property& a, const DynamicGenerationSchema::Property& b)
{
    // Compares the schemas pointed to, not the pointers, so separately built equal trees match.
    // Both pointers must be set; a moved-from Property has a null one.
    return a.name == b.name && a.description == b.description && a.isOptional == b.isOptional && *a.schema == *b.schema;
}

DynamicGenerationSchema DynamicGenerationSchema::string()
{
    return DynamicGenerationSchema(Kind::string);
}

DynamicGenerationSchema DynamicGenerationSchema::boolean()
{
    return DynamicGenerationSchema(Kind::boolean);
}

DynamicGenerationSchema DynamicGenerationSchema::choice(QString name, std::optional<QString> description,
                                                        std::vector<QString> choices)
{
    DynamicGenerationSchema schema(Kind::choice);
    schema.name_ = std::move(name);
    schema.description_ = std::move(description);
    schema.choices_ = std::move(choices);
    return schema;
}

DynamicGenerationSchema DynamicGenerationSchema::array(DynamicGenerationSchema element,
                                                       std::optional<int> minimumElements,
                                                       std::optional<int> maximumElements)
{
    DynamicGenerationSchema schema(Kind::array);
    schema.element_ = std::make_shared<const DynamicGenerationSchema>(std::move(element));
    // Bounds are stored as given: a minimum of 5 with a maximum of 2 builds here and is refused
    // only by GenerationSchema.
    schema.minimumElements_ = minimumElements;
    schema.maximumElements_ = maximumElements;
    return schema;
}

DynamicGenerationSchema DynamicGenerationSchema::object(QString name, std::optional<QString> description,
                                                        std::vector<Property> properties)
{
    DynamicGenerationSchema schema(Kind::object);
    schema.name_ = std::move(name);
    schema.description_ = std::move(description);
    schema.properties_ = std::move(properties);
    return schema;
}

bool operator==(const DynamicGenerationSchema& a, const DynamicGenerationSchema& b)
{
    // Choices and properties compare in order, so the same ones listed differently make unequal
    // schemas. Comparing properties recurses into their schemas.
    if (a.kind_ != b.kind_ || a.name_ != b.name_ || a.description_ != b.description_ || a.choices_ != b.choices_
        || a.minimumElements_ != b.minimumElements_ || a.maximumElements_ != b.maximumElements_
        || a.properties_ != b.properties_)
        return false;
    // With at least one element null, the pointers are equal only when both are, which also keeps
    // the dereference below valid.
    if (!a.element_ || !b.element_)
        return a.element_ == b.element_;
    return *a.element_ == *b.element_;
}

}  // namespace pellora
