#pragma once

#include "PelloraShareCore/CompanionClientIdentity.h"

#include <vector>

namespace pellora {

// A category the phone offers to the classifier.
struct CompanionCategoryChoice {
    QUuid id;
    QString promptName;

    nlohmann::json toJson() const;
    static CompanionCategoryChoice fromJson(const nlohmann::json& value, const QStringList& codingPath = {});

    friend bool operator==(const CompanionCategoryChoice& a, const CompanionCategoryChoice& b);
};

// The requesting phone: who it is, its content language and its category choices.
struct CompanionDeviceContext {
    static constexpr qsizetype maximumDisplayNameLength = 80;
    static constexpr qsizetype maximumLanguageLength = 16;
    static constexpr qsizetype maximumCategoryCount = 256;
    static constexpr qsizetype maximumPromptNameLength = 128;

    CompanionClientIdentity client;
    QString language;
    std::vector<CompanionCategoryChoice> categories;

    bool isValid() const;

    nlohmann::json toJson() const;
    static CompanionDeviceContext fromJson(const nlohmann::json& value, const QStringList& codingPath = {});

    friend bool operator==(const CompanionDeviceContext& a, const CompanionDeviceContext& b);
};

}  // namespace pellora
