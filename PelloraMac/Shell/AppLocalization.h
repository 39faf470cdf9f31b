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
// Never fails.
QString localized(const LocalizationValue& value, const std::optional<Locale>& locale = std::nullopt);
QString localized(const char* key, const std::optional<Locale>& locale = std::nullopt);

// The app bundle (embedded resources), resolved once per process.
const QString& appBundlePath();

}  // namespace AppLocalization

}  // namespace pellora
