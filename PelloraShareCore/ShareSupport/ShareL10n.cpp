/*
 * Looks up a share text in the bundle's catalog and returns the key itself when there is no
 * catalog or no text.
 */
#include "PelloraShareCore/ShareSupport/ShareL10n.h"

#include "PelloraShareCore/ShareSupport/ShareCoreBundle.h"
#include "platform/foundation/LocaleProvider.h"
#include "platform/foundation/RawStringCatalog.h"

namespace pellora::ShareL10n {

QString string(const QString& key, const std::optional<Locale>& locale)
{
    const auto catalog = RawStringCatalog::catalog(ShareCoreBundle::path());
    if (!catalog)
        return key;
    // Read on each call, so callers that do not keep the result follow a locale change.
    const Locale chosen = locale ? *locale : processLocaleProvider()->currentLocale();
    return catalog->text(key, catalog->languageCandidates(chosen)).value_or(key);
}

}  // namespace pellora::ShareL10n
