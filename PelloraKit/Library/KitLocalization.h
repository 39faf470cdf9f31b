#pragma once

#include "platform/foundation/Locale.h"
#include "platform/foundation/LocaleProvider.h"

#include <QString>
#include <memory>
#include <optional>

namespace pellora {

// A key of the kit's string catalog, as handed to the platform lookup.
struct LocalizationValue {
    QString key;
};

// Texts of the library module's string catalog in a language the caller chooses.
namespace KitLocalization {

// The platform lookup: the catalog text for the given locale (the current locale when none is
// given), falling back through its script and bare language; the key itself when there is none.
QString localized(const LocalizationValue& value, const std::optional<Locale>& locale = std::nullopt);
// The kit text of a key: the platform lookup, then the raw catalog (whose default language is
// the first preferred one, then its source language), then the key itself. Never fails.
QString localized(const QString& key, const std::optional<Locale>& locale = std::nullopt);

// Both lookups against another bundle directory, for callers and tests with a catalog of their own.
QString localized(const LocalizationValue& value, const std::optional<Locale>& locale, const QString& bundlePath);
QString localized(const QString& key, const std::optional<Locale>& locale, const QString& bundlePath);

// The kit resource bundle (embedded resources), resolved once per process.
const QString& kitBundlePath();

// Where the current locale and the preferred languages come from; the process environment unless
// replaced (tests fix them).
std::shared_ptr<const LocaleProvider> localeProvider();
void setLocaleProvider(std::shared_ptr<const LocaleProvider> provider);

}  // namespace KitLocalization

}  // namespace pellora
