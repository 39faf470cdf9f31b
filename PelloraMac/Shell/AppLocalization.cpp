#include "PelloraMac/Shell/AppLocalization.h"

#include "PelloraMac/Shell/AppEnvironment.h"

// The catalog is embedded in this static library; its resources must be registered explicitly.
static void registerAppResources()
{
    Q_INIT_RESOURCE(PelloraMac);
}

namespace pellora::AppLocalization {

const QString& appBundlePath()
{
    static const QString path = [] {
        registerAppResources();
        return AppEnvironment::defaultBundlePath;
    }();
    return path;
}

QString localized(const LocalizationValue& value, const std::optional<Locale>& locale)
{
    const QString text = KitLocalization::localized(value.key, locale, appBundlePath());
    return KitLocalization::formatted(text, value.arguments);
}

QString localized(const char* key, const std::optional<Locale>& locale)
{
    return localized(LocalizationValue{QString::fromUtf8(key)}, locale);
}

}  // namespace pellora::AppLocalization
