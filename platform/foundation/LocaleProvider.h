#pragma once

#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"

#include <QProcessEnvironment>
#include <QStringList>
#include <memory>

namespace pellora {

// The user's locale settings. Code that depends on them takes a provider, so tests can fix them.
class LocaleProvider {
public:
    virtual ~LocaleProvider() = default;
    virtual Locale currentLocale() const = 0;
    // BCP-47 identifiers, most preferred first; never empty.
    virtual QStringList preferredLanguages() const = 0;
    virtual TimeZone currentTimeZone() const = 0;
};

// Reads the process environment as gettext does: the messages locale is the first non-empty of
// LC_ALL, LC_MESSAGES and LANG; LANGUAGE (a colon-separated list) is honoured only when that locale
// is set and not C or POSIX, and is followed by the messages locale itself. With nothing usable the
// preferred languages are ["en"] and the current locale is en_US_POSIX. The time zone is TZ's or
// the system's.
class EnvironmentLocaleProvider final : public LocaleProvider {
public:
    explicit EnvironmentLocaleProvider(QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
        : environment_(std::move(environment))
    {}
    Locale currentLocale() const override;
    QStringList preferredLanguages() const override;
    TimeZone currentTimeZone() const override;

private:
    QString messagesLocale() const;
    QProcessEnvironment environment_;
};

class FixedLocaleProvider final : public LocaleProvider {
public:
    FixedLocaleProvider(Locale locale, QStringList preferredLanguages, TimeZone timeZone = TimeZone::utc())
        : locale_(std::move(locale)), languages_(std::move(preferredLanguages)), timeZone_(std::move(timeZone))
    {}
    Locale currentLocale() const override { return locale_; }
    QStringList preferredLanguages() const override { return languages_; }
    TimeZone currentTimeZone() const override { return timeZone_; }

private:
    Locale locale_;
    QStringList languages_;
    TimeZone timeZone_;
};

// Where the process's current locale and preferred languages come from: the process environment
// unless replaced (tests fix them). Thread-safe; null restores the environment's.
std::shared_ptr<const LocaleProvider> processLocaleProvider();
void setProcessLocaleProvider(std::shared_ptr<const LocaleProvider> provider);

}  // namespace pellora
