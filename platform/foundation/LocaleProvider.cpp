/*
 * Derives the user's locale, languages and time zone from environment variables, and holds the
 * provider shared by the whole process. The environment is the copy given to the provider at
 * construction, so later changes to the real one are not seen by it.
 */
#include "platform/foundation/LocaleProvider.h"

#include <mutex>

namespace pellora {

QString EnvironmentLocaleProvider::messagesLocale() const
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = environment_.value(QString::fromLatin1(name));
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

Locale EnvironmentLocaleProvider::currentLocale() const
{
    const QString messages = messagesLocale();
    return messages.isEmpty() ? Locale::posix() : Locale::fromIdentifier(messages);
}

QStringList EnvironmentLocaleProvider::preferredLanguages() const
{
    QStringList languages;
    const Locale messages = currentLocale();
    if (messages != Locale::posix() && messages.languageCode()) {
        QStringList entries
            = environment_.value(QStringLiteral("LANGUAGE")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
        // With LANG=de_DE.UTF-8 and LANGUAGE=de:fr the result is de, fr, de-DE. A repeated tag
        // keeps its first, most preferred place.
        entries << messagesLocale();
        for (const QString& entry : entries) {
            const Locale locale = Locale::fromIdentifier(entry);
            if (locale == Locale::posix() || !locale.languageCode())
                continue;
            const QString tag = locale.bcp47Identifier();
            if (!languages.contains(tag))
                languages << tag;
        }
    }
    if (languages.isEmpty())
        languages << QStringLiteral("en");
    return languages;
}

TimeZone EnvironmentLocaleProvider::currentTimeZone() const
{
    return TimeZone::system(environment_);
}

namespace {

std::mutex providerLock;

// Built on first use; callers must hold providerLock while they use the reference.
std::shared_ptr<const LocaleProvider>& providerSlot()
{
    static std::shared_ptr<const LocaleProvider> provider = std::make_shared<EnvironmentLocaleProvider>();
    return provider;
}

}  // namespace

std::shared_ptr<const LocaleProvider> processLocaleProvider()
{
    std::lock_guard guard(providerLock);
    // Returns a shared copy, so a caller's provider stays alive after being replaced.
    return providerSlot();
}

void setProcessLocaleProvider(std::shared_ptr<const LocaleProvider> provider)
{
    std::lock_guard guard(providerLock);
    // Null builds a new provider, which reads the environment afresh.
    providerSlot() = provider ? std::move(provider) : std::make_shared<EnvironmentLocaleProvider>();
}

}  // namespace pellora
