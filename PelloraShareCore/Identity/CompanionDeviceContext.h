#pragma once

#include "PelloraShareCore/Identity/CompanionClientIdentity.h"

#include <vector>

namespace pellora {

// A category the phone offers to the classifier.
struct CompanionCategoryChoice {
    QUuid id;
    QString promptName;

    JsonValue toJson() const;
    static CompanionCategoryChoice fromJson(const JsonReader& in);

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

    JsonValue toJson() const;
    static CompanionDeviceContext fromJson(const JsonReader& in);

    friend bool operator==(const CompanionDeviceContext& a, const CompanionDeviceContext& b);
};

}  // namespace pellora
