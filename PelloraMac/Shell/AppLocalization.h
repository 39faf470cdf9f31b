#pragma once

#include "PelloraKit/Library/KitLocalization.h"
#include "platform/foundation/Locale.h"

#include <QString>
#include <optional>

namespace pellora {

// The app's one lookup of its own string catalog (not the library module's).
namespace AppLocalization {

// The text of `value` in `locale` (the process's current locale when none is given): the best
// match among the catalog's languages for the locale, else the catalog's text for no locale (the
// first preferred language, then English), else the key itself; filled with the value's arguments.
// A text that varies by count takes the plural form of the value's first integer argument under
// the rules of the language found. Integers under decimal specifiers are grouped as the locale
// writes them ("1,234" in en_US). Never fails.
QString localized(const LocalizationValue& value, const std::optional<Locale>& locale = std::nullopt);
QString localized(const char* key, const std::optional<Locale>& locale = std::nullopt);
// The same lookup in another bundle directory, for tests with a catalog of their own.
QString localized(const LocalizationValue& value, const std::optional<Locale>& locale, const QString& bundlePath);

// The app bundle (embedded resources), resolved once per process.
const QString& appBundlePath();

}  // namespace AppLocalization

}  // namespace pellora
