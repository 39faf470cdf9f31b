/*
 * Pins the catalog of category presets: its size, order and IDs, and the agreement of its entries
 * with the symbol and colour tables. The first test walks the list once to gather IDs and again to
 * check fields and count the presets tied to a built-in category, then looks up single presets by
 * ID. The second compares two hand-built presets to show that a preset's source takes part in
 * equality.
 */
#include "PelloraKit/LibraryStore/CategoryPreset.h"

#include "PelloraKit/Library/KitLocalization.h"
#include "PelloraKit/LibraryStore/CategorySymbolCatalog.h"

#include <QSet>
#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(CategoryPresetTest, CatalogShapeAndLookup)
{
    const auto& all = CategoryPresetCatalog::allPresets();
    ASSERT_EQ(all.size(), 59);
    EXPECT_EQ(CategoryPresetCatalog::groups().size(), 9);
    QStringList ids;
    for (const CategoryPreset& preset : all)
        ids << preset.id;
    EXPECT_EQ(ids.mid(0, 5), (QStringList{"recipe", "diningOut", "cafeSweets", "drinks", "parenting"}));
    EXPECT_EQ(ids.mid(57), (QStringList{"fishing", "boardGames"}));
    // A set drops repeats, so a size of 59 means that no two presets share an ID.
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), 59);

    int builtIns = 0;
    for (const CategoryPreset& preset : all) {
        EXPECT_TRUE(CategorySymbolCatalog::allowedSymbols().contains(preset.symbolName)) << preset.id.toStdString();
        // Every key resolves to a catalog text, not to the key itself.
        EXPECT_NE(preset.localizedName(Locale::fromIdentifier(QStringLiteral("ja"))),
                  QStringLiteral("categoryPreset.") + preset.id);
        if (auto category = preset.builtInCategory()) {
            ++builtIns;
            EXPECT_NE(*category, BookmarkCategory::other);
            EXPECT_EQ(preset.colorKey, BuiltInCategory::colorKey(*category));
        }
    }
    // There are eleven built-in categories, and the loop above rules out other, which leaves ten.
    EXPECT_EQ(builtIns, 10);

    const auto dining = CategoryPresetCatalog::preset(QStringLiteral("diningOut"));
    ASSERT_TRUE(dining);
    EXPECT_EQ(dining->symbolName, QStringLiteral("fork.knife.circle"));
    EXPECT_EQ(dining->colorKey, CategoryColorKey::red);
    // std::get throws if the source holds a different alternative, so this also proves that
    // diningOut is an additional preset and not a built-in one.
    EXPECT_EQ(std::get<CategoryPreset::Additional>(dining->source).localizationKey,
              QStringLiteral("categoryPreset.diningOut"));
    EXPECT_EQ(CategoryPresetCatalog::preset(QStringLiteral("recipe"))->builtInCategory(), BookmarkCategory::recipe);
    EXPECT_EQ(CategoryPresetCatalog::preset(QStringLiteral("soccer"))->builtInCategory(), std::nullopt);
    // Lookup is by exact ID: other has no preset, and a capital D is enough to miss diningOut.
    for (const char* missing : {"other", "DiningOut", ""})
        EXPECT_EQ(CategoryPresetCatalog::preset(QLatin1String(missing)), std::nullopt) << missing;
}

TEST(CategoryPresetTest, BuiltInAndAdditionalPresetsWithTheSameFieldsDiffer)
{
    // Both presets get the same ID, symbol and colour, so the inequality below can come only from
    // the source.
    const CategoryPreset builtIn{QStringLiteral("x"), BookmarkCategory::travel, QStringLiteral("tram"),
                                 CategoryColorKey::cyan};
    const CategoryPreset additional
        = CategoryPresetCatalog::additional(QStringLiteral("x"), QStringLiteral("tram"), CategoryColorKey::cyan);
    EXPECT_NE(builtIn, additional);
    EXPECT_EQ(CategoryPresetCatalog::groups().front().localizationKey, QStringLiteral("categoryPreset.group.food"));
}

}  // namespace
}  // namespace pellora
