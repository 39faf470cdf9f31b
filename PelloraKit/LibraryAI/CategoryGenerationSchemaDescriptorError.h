/*
 * Describes the three ways a list of category names can be refused, each with the detail needed to
 * find the offending name. The named factories build the errors, filling the payload field their
 * case uses and leaving the other at a fixed default. The description and the comparison then read
 * the case together with that payload.
 */
#pragma once

#include "PelloraKit/Library/LocalizedError.h"
#include "platform/foundation/CaseError.h"

namespace pellora {

enum class CategoryGenerationSchemaDescriptorErrorCase { blankCategory, duplicateCategory, emptyCategories };
constexpr std::array<RawName<CategoryGenerationSchemaDescriptorErrorCase>, 3> rawNames(
    CategoryGenerationSchemaDescriptorErrorCase)
{
    using Case = CategoryGenerationSchemaDescriptorErrorCase;
    return {{{Case::blankCategory, "blankCategory"},
             {Case::duplicateCategory, "duplicateCategory"},
             {Case::emptyCategories, "emptyCategories"}}};
}

// Why a list of category names cannot become a generation schema. Equal by case and payload.
class CategoryGenerationSchemaDescriptorError final : public CaseError<CategoryGenerationSchemaDescriptorErrorCase>,
                                                      public LocalizedError {
public:
    // The position counts from zero: for {"News", " "} the index is 1.
    static CategoryGenerationSchemaDescriptorError blankCategory(qsizetype index)
    {
        return CategoryGenerationSchemaDescriptorError(Case::blankCategory, index, {});
    }
    static CategoryGenerationSchemaDescriptorError duplicateCategory(QString choice)
    {
        return CategoryGenerationSchemaDescriptorError(Case::duplicateCategory, 0, std::move(choice));
    }
    static CategoryGenerationSchemaDescriptorError emptyCategories()
    {
        return CategoryGenerationSchemaDescriptorError(Case::emptyCategories, 0, {});
    }

    // Meaningful for blankCategory only. The other cases store 0, which is also a real position,
    // so look at errorCase() first.
    qsizetype index() const { return index_; }
    const QString& choice() const { return choice_; }

    QString typeName() const override { return QStringLiteral("CategoryGenerationSchemaDescriptorError"); }
    // The English description ("Category choice at index 1 must not be blank.").
    QString errorDescription() const override
    {
        switch (errorCase()) {
        case Case::blankCategory: return QStringLiteral("Category choice at index %1 must not be blank.").arg(index_);
        case Case::duplicateCategory:
            return QStringLiteral("Category choice \"") + choice_ + QStringLiteral("\" must not be duplicated.");
        case Case::emptyCategories: return QStringLiteral("Category choices must not be empty.");
        }
        // Reached only by a value outside the enum. Without a default label the compiler can warn
        // when a new case has no branch.
        return {};
    }

    // Comparing both payload fields suits every case, because the factories give an unused field
    // the same value each time.
    friend bool operator==(const CategoryGenerationSchemaDescriptorError& a,
                           const CategoryGenerationSchemaDescriptorError& b)
    {
        return a.errorCase() == b.errorCase() && a.index_ == b.index_ && a.choice_ == b.choice_;
    }

private:
    // Private, so outside code has to go through the factories and cannot pair a case with the
    // wrong payload.
    CategoryGenerationSchemaDescriptorError(Case kind, qsizetype index, QString choice)
        : CaseError(kind), index_(index), choice_(std::move(choice))
    {}

    qsizetype index_;
    QString choice_;
};

}  // namespace pellora
