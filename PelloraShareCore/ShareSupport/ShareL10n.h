#pragma once

#include "platform/foundation/Locale.h"

#include <QString>
#include <optional>

// The one lookup of the share sheet's "share." texts, in the share core's string catalog.
namespace pellora::ShareL10n {

// The catalog's text of `key` for `locale`, or for the current locale when none is given: the
// locale's language with its region, with its script, bare, then the catalog's source language.
// A key the catalog lacks gives the key itself. There is no second lookup. Any thread.
QString string(const QString& key, const std::optional<Locale>& locale = std::nullopt);

}  // namespace pellora::ShareL10n
