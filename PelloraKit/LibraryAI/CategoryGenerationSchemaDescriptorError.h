#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

namespace pellora {

// Why a list of category names cannot become a generation schema. Equal by case and payload.
class CategoryGenerationSchemaDescriptorError final : public Error {
public:
    enum class Case { blankCategory, duplicateCategory, emptyCategories };
    friend constexpr std::array<RawName<Case>, 3> rawNames(Case)
    {
        return {{{Case::blankCategory, "blankCategory"},
                 {Case::duplicateCategory, "duplicateCategory"},
                 {Case::emptyCategories, "emptyCategories"}}};
    }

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

    Case errorCase() const { return case_; }
    qsizetype index() const { return index_; }
    const QString& choice() const { return choice_; }

    QString typeName() const override { return QStringLiteral("CategoryGenerationSchemaDescriptorError"); }
    QString caseName() const override { return toRaw(case_); }
    // The English description ("Category choice at index 1 must not be blank.").
    QString errorDescription() const
    {
        switch (case_) {
        case Case::blankCategory: return QStringLiteral("Category choice at index %1 must not be blank.").arg(index_);
        case Case::duplicateCategory:
            return QStringLiteral("Category choice \"") + choice_ + QStringLiteral("\" must not be duplicated.");
        case Case::emptyCategories: return QStringLiteral("Category choices must not be empty.");
        }
        return {};
    }

    friend bool operator==(const CategoryGenerationSchemaDescriptorError& a,
                           const CategoryGenerationSchemaDescriptorError& b)
    {
        return a.case_ == b.case_ && a.index_ == b.index_ && a.choice_ == b.choice_;
    }

private:
    CategoryGenerationSchemaDescriptorError(Case kind, qsizetype index, QString choice)
        : case_(kind), index_(index), choice_(std::move(choice))
    {}

    Case case_;
    qsizetype index_;
    QString choice_;
};

}  // namespace pellora
