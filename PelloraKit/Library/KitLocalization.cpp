#include "PelloraKit/Library/KitLocalization.h"

#include "PelloraKit/Library/RawStringCatalog.h"
#include "platform/foundation/Text.h"

#include <mutex>

// The catalog is embedded in this static library; its resources must be registered explicitly.
static void registerKitResources()
{
    Q_INIT_RESOURCE(PelloraKit);
}

namespace pellora::KitLocalization {

namespace {

std::mutex providerLock;

std::shared_ptr<const LocaleProvider>& providerSlot()
{
    static std::shared_ptr<const LocaleProvider> provider = std::make_shared<EnvironmentLocaleProvider>();
    return provider;
}

}  // namespace

const QString& kitBundlePath()
{
    static const QString path = [] {
        registerKitResources();
        return QStringLiteral(":/PelloraKit_PelloraKit.bundle");
    }();
    return path;
}

std::shared_ptr<const LocaleProvider> localeProvider()
{
    std::lock_guard guard(providerLock);
    return providerSlot();
}

void setLocaleProvider(std::shared_ptr<const LocaleProvider> provider)
{
    std::lock_guard guard(providerLock);
    providerSlot() = provider ? std::move(provider) : std::make_shared<EnvironmentLocaleProvider>();
}

QString localized(const LocalizationValue& value, const std::optional<Locale>& locale, const QString& bundlePath)
{
    const auto catalog = RawStringCatalog::catalog(bundlePath);
    if (!catalog)
        return value.key;
    const Locale chosen = locale ? *locale : localeProvider()->currentLocale();
    QStringList languages = catalog->languageCandidates(chosen);
    languages.removeLast();  // the source language is the raw catalog's fallback, not this lookup's
    return catalog->text(value.key, languages).value_or(value.key);
}

QString localized(const QString& key, const std::optional<Locale>& locale, const QString& bundlePath)
{
    const QString platformText = localized(LocalizationValue{key}, locale, bundlePath);
    if (!Text::canonicallyEqual(platformText, key))
        return platformText;
    if (const auto catalog = RawStringCatalog::catalog(bundlePath)) {
        if (auto text = catalog->localizedString(key, locale))
            return *text;
    }
    return key;
}

QString localized(const LocalizationValue& value, const std::optional<Locale>& locale)
{
    return localized(value, locale, kitBundlePath());
}

QString localized(const QString& key, const std::optional<Locale>& locale)
{
    return localized(key, locale, kitBundlePath());
}

}  // namespace pellora::KitLocalization
