#pragma once

#include "platform/foundation/Locale.h"
#include "platform/foundation/TextKey.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace pellora {

// One decoded string catalog ("Localizable.xcstrings" of a bundle directory): for each key, its
// text per language, plain or varying by a count. Immutable once loaded.
class RawStringCatalog {
public:
    // A language's texts by plural category ("zero", "one", "two", "few", "many", "other"). Always
    // holds "other": a variation without it is left out, as a language without a text.
    using PluralForms = QHash<QString, QString>;

    struct StringEntry {
        // Language identifier as written in the file → text.
        QHash<TextKey, QString> localizations;
        // Languages whose text varies by count (and that have no plain text).
        QHash<TextKey, PluralForms> plurals;
    };

    QString sourceLanguage;
    QHash<TextKey, StringEntry> strings;

    // The catalog of a bundle, loaded at most once per process (absent results are kept too).
    static std::shared_ptr<const RawStringCatalog> catalog(const QString& bundlePath);
    // Loads without the cache; absent when the file is missing, unreadable or not a catalog.
    static std::shared_ptr<const RawStringCatalog> load(const QString& bundlePath);

    // The text of the first language candidate the key's entry holds.
    std::optional<QString> localizedString(const QString& key, const std::optional<Locale>& locale) const;
    // With no locale: the first preferred language, else the source language. Then the language
    // with its region ("zh-TW"), language and likely script ("zh-Hant"), bare language, source.
    QStringList languageCandidates(const std::optional<Locale>& locale) const;

    // The first of the given languages that the key's entry holds. A text that varies by count
    // takes the form of `count` under that language's plural rules ("zero" for 0 when the catalog
    // has one), else "other"; without a count, a language with only such texts counts as missing.
    std::optional<QString> text(const QString& key, const QStringList& languages,
                                std::optional<qint64> count = std::nullopt) const;

    // The plural category of `count` in `language` by ICU's rules ("other" when ICU knows none).
    static QString pluralCategory(const QString& language, qint64 count);
    // Every category the language's rules can give.
    static QStringList pluralCategories(const QString& language);
};

}  // namespace pellora
