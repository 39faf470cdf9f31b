#pragma once

#include "PelloraKit/Library/BookmarkCategory.h"
#include "PelloraKit/Library/CategoryColorKey.h"
#include "platform/foundation/Locale.h"

#include <QList>
#include <QString>
#include <optional>
#include <variant>

namespace pellora {

// One category offered at onboarding: a built-in, or an additional category named by a kit key.
struct CategoryPreset {
    struct Additional {
        QString localizationKey;
        friend bool operator==(const Additional&, const Additional&) = default;
    };
    using Source = std::variant<BookmarkCategory, Additional>;

    QString id;
    Source source;
    QString symbolName;
    CategoryColorKey colorKey;

    std::optional<BookmarkCategory> builtInCategory() const;
    // The kit text of the built-in's key or of the additional key.
    QString localizedName(const std::optional<Locale>& locale = std::nullopt) const;

    friend bool operator==(const CategoryPreset&, const CategoryPreset&) = default;
};

struct CategoryPresetGroup {
    QString id;
    QString localizationKey;  // "categoryPreset.group." + id
    QList<CategoryPreset> presets;

    QString localizedTitle(const std::optional<Locale>& locale = std::nullopt) const;

    friend bool operator==(const CategoryPresetGroup&, const CategoryPresetGroup&) = default;
};

namespace CategoryPresetCatalog {

inline constexpr int maximumSelectionCount = 29;

const QList<CategoryPresetGroup>& groups();
const QList<CategoryPreset>& allPresets();
// Exact, case-sensitive id.
std::optional<CategoryPreset> preset(const QString& id);
// An additional preset with the key "categoryPreset." + id.
CategoryPreset additional(const QString& id, const QString& symbolName, CategoryColorKey colorKey);

}  // namespace CategoryPresetCatalog

}  // namespace pellora
