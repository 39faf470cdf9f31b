#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace pellora {

// One node of a generation schema built at run time: a plain string, a Boolean, a named choice
// among strings, an array of one element schema with optional bounds on its length, or a named
// object with ordered properties (an optional one may be left out of a value, never null). A
// value type; checked only when a GenerationSchema is made of it.
class DynamicGenerationSchema {
public:
    enum class Kind { string, boolean, choice, array, object };

    struct Property {
        QString name;
        std::optional<QString> description;
        std::shared_ptr<const DynamicGenerationSchema> schema;
        bool isOptional = false;

        Property(QString name, std::optional<QString> description, DynamicGenerationSchema schema,
                 bool isOptional = false);
        friend bool operator==(const Property& a, const Property& b);
    };

    // A string without guides.
    static DynamicGenerationSchema string();
    // true or false.
    static DynamicGenerationSchema boolean();
    // A string that is exactly one of `choices` (any of them), under the type name `name`.
    static DynamicGenerationSchema choice(QString name, std::optional<QString> description,
                                          std::vector<QString> choices);
    // An array of `element`, with at least `minimumElements` and at most `maximumElements` when given.
    static DynamicGenerationSchema array(DynamicGenerationSchema element, std::optional<int> minimumElements,
                                         std::optional<int> maximumElements);
    // An object under the type name `name` whose members are `properties`, in that order.
    static DynamicGenerationSchema object(QString name, std::optional<QString> description,
                                          std::vector<Property> properties);

    Kind kind() const { return kind_; }
    // The type name of a choice or an object; empty for strings and arrays.
    const QString& name() const { return name_; }
    const std::optional<QString>& description() const { return description_; }
    const std::vector<QString>& choices() const { return choices_; }
    // The element of an array; null for the other kinds.
    const DynamicGenerationSchema* element() const { return element_.get(); }
    std::optional<int> minimumElements() const { return minimumElements_; }
    std::optional<int> maximumElements() const { return maximumElements_; }
    const std::vector<Property>& properties() const { return properties_; }

    friend bool operator==(const DynamicGenerationSchema& a, const DynamicGenerationSchema& b);

private:
    explicit DynamicGenerationSchema(Kind kind) : kind_(kind) {}

    Kind kind_;
    QString name_;
    std::optional<QString> description_;
    std::vector<QString> choices_;
    std::shared_ptr<const DynamicGenerationSchema> element_;
    std::optional<int> minimumElements_;
    std::optional<int> maximumElements_;
    std::vector<Property> properties_;
};

}  // namespace pellora
