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
// plain text per language. Immutable once loaded.
class RawStringCatalog {
public:
    struct StringEntry {
        // Language identifier as written in the file → text. Plural-only languages are left out.
        QHash<TextKey, QString> localizations;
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

    // The first of the given languages that the key's entry holds.
    std::optional<QString> text(const QString& key, const QStringList& languages) const;
};

}  // namespace pellora
