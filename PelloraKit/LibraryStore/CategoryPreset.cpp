/*
 * Builds the catalogue of suggested categories, arranged in groups. A preset either stands for a
 * built-in category, taking its id, symbol and colour from there, or is an additional one
 * described in the catalogue itself. The grouped list is made on first use, the flat list is
 * derived from it, and lookup by id searches the flat list. Display names are not stored: presets
 * and groups carry or derive a localisation key that is resolved on each call.
 */
#include "PelloraKit/LibraryStore/CategoryPreset.h"

#include "PelloraKit/Library/KitLocalization.h"

namespace pellora {

std::optional<BookmarkCategory> CategoryPreset::builtInCategory() const
{
    // get_if gives null when the source holds the other kind, so this doubles as the test for an
    // additional preset.
    if (const auto* category = std::get_if<BookmarkCategory>(&source))
        return *category;
    return std::nullopt;
}

QString CategoryPreset::localizedName(const std::optional<Locale>& locale) const
{
    // A built-in preset shares the category's own text, as in "category.recipe", while an
    // additional one uses the key it carries. std::get throws if the source holds neither kind.
    const QString key = builtInCategory() ? BuiltInCategory::localizationKey(*builtInCategory())
                                          : std::get<Additional>(source).localizationKey;
    return KitLocalization::localized(key, locale);
}

QString CategoryPresetGroup::localizedTitle(const std::optional<Locale>& locale) const
{
    return KitLocalization::localized(localizationKey, locale);
}

namespace CategoryPresetCatalog {

namespace {

using C = CategoryColorKey;

// The case name serves as the id, so built-in and additional presets share one id space.
CategoryPreset builtIn(BookmarkCategory category)
{
    return {BuiltInCategory::caseName(category), category, BuiltInCategory::symbolName(category),
            BuiltInCategory::colorKey(category)};
}

CategoryPresetGroup group(const char* id, QList<CategoryPreset> presets)
{
    const QString name = QLatin1String(id);
    // The "group." part keeps group titles apart from preset names: the group "food" uses
    // "categoryPreset.group.food", while an additional preset of that id would use
    // "categoryPreset.food".
    return {name, QStringLiteral("categoryPreset.group.") + name, std::move(presets)};
}

CategoryPreset add(const char* id, const char* symbol, CategoryColorKey color)
{
    return additional(QLatin1String(id), QLatin1String(symbol), color);
}

}  // namespace

CategoryPreset additional(const QString& id, const QString& symbolName, CategoryColorKey colorKey)
{
    // The text key follows from the id: "ai" gives "categoryPreset.ai". Renaming an id therefore
    // also needs a kit text under the new key.
    return {id, CategoryPreset::Additional{QStringLiteral("categoryPreset.") + id}, symbolName, colorKey};
}

const QList<CategoryPresetGroup>& groups()
{
    using B = BookmarkCategory;
    // Preset ids have to be unique across all groups, because lookup stops at the first match. A
    // group may share its id with a preset, as "sports" does, since groups are not searched. The
    // built-in `other` is left out, so it cannot be found as a preset.
    static const QList<CategoryPresetGroup> catalog{
        group("food",
              {builtIn(B::recipe), add("diningOut", "fork.knife.circle", C::red),
               add("cafeSweets", "cup.and.saucer", C::orange), add("drinks", "wineglass", C::purple)}),
        group("life",
              {add("parenting", "figure.and.child.holdinghands", C::pink), add("homeInterior", "sofa", C::gold),
               add("shopping", "cart", C::green), add("fashion", "tshirt", C::pink), add("beauty", "sparkles", C::pink),
               add("health", "heart", C::red), add("pets", "pawprint", C::orange), add("gardening", "leaf", C::green),
               add("investing", "dollarsign.circle", C::gold)}),
        group("entertainment",
              {builtIn(B::entertainment), add("movies", "film", C::purple), add("music", "music.note", C::blue),
               add("animeManga", "book", C::pink), add("games", "gamecontroller", C::purple),
               add("tvDrama", "tv", C::cyan), add("books", "books.vertical", C::gold)}),
        group("learning",
              {add("studying", "graduationcap", C::blue), add("certifications", "doc.text", C::teal),
               add("languages", "character.book.closed", C::cyan), add("science", "atom", C::purple),
               add("history", "scroll", C::gold), add("selfImprovement", "brain.head.profile", C::teal)}),
        group("work",
              {builtIn(B::work), builtIn(B::development), builtIn(B::gadget), add("ai", "cpu", C::teal),
               add("career", "person.2", C::blue), add("marketing", "chart.bar", C::cyan),
               add("design", "paintpalette", C::pink)}),
        group("news",
              {builtIn(B::news), builtIn(B::politics), builtIn(B::economy), add("world", "globe.americas", C::blue),
               add("environment", "cloud.sun", C::green)}),
        group("sports",
              {builtIn(B::sports), add("soccer", "soccerball", C::green), add("baseball", "baseball", C::red),
               add("basketball", "basketball", C::orange), add("tennis", "tennisball", C::lime),
               add("golf", "figure.golf", C::green), add("running", "figure.run", C::teal),
               add("fitness", "dumbbell", C::red), add("martialArts", "figure.boxing", C::red),
               add("motorsport", "flag.checkered", C::blue), add("hikingOutdoors", "mountain.2", C::green)}),
        group("travel",
              {builtIn(B::travel), add("trains", "tram", C::cyan), add("carsBikes", "steeringwheel", C::gray),
               add("camping", "tent", C::green)}),
        group("hobby",
              {add("photography", "camera", C::cyan), add("diy", "hammer", C::orange),
               add("crafts", "scissors", C::pink), add("art", "paintbrush", C::purple),
               add("fishing", "figure.fishing", C::blue), add("boardGames", "dice", C::gold)}),
    };
    return catalog;
}

const QList<CategoryPreset>& allPresets()
{
    // Flattened once, in group order and then in order within the group. Calling groups() here
    // ensures that the catalogue exists before it is copied.
    static const QList<CategoryPreset> all = [] {
        QList<CategoryPreset> list;
        for (const CategoryPresetGroup& g : groups())
            list += g.presets;
        return list;
    }();
    return all;
}

std::optional<CategoryPreset> preset(const QString& id)
{
    // Ids are compared exactly, case included: "cafeSweets" is found, "cafesweets" is not. The
    // caller gets a copy, so changing it leaves the catalogue as it is.
    for (const CategoryPreset& candidate : allPresets())
        if (candidate.id == id)
            return candidate;
    return std::nullopt;
}

}  // namespace CategoryPresetCatalog

}  // namespace pellora
