#pragma once

#include "PelloraKit/Library/KitLocalization.h"
#include "PelloraMac/UI/CompanionTicker.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/LocaleFormatter.h"
#include "platform/foundation/LocaleProvider.h"

#include <QRect>
#include <QString>
#include <functional>

class QWidget;

namespace pellora {

// What every view of the menu takes from the app: its text lookup, the user's locale, the wall
// clock, the one-second beat and where on the screen a window may be. All outlive the views.
struct CompanionViewEnvironment {
    using Localize = std::function<QString(const QString& key)>;
    // A text that varies by count, in the form the count takes, the count written in.
    using LocalizeCounted = std::function<QString(const QString& key, qint64 count)>;

    Localize localized;  // the app catalog's lookup; empty shows the keys themselves
    const LocaleProvider& locale;
    const Clock& clock;
    CompanionTicker& ticker;
    LocalizeCounted localizedCount{};  // empty: `localized` with the count filled in
    // The free area of the screen `widget` shows on; empty: the screen's own (a test's screen
    // size otherwise).
    std::function<QRect(const QWidget* widget)> screenArea{};

    QString text(const QString& key) const { return localized ? localized(key) : key; }
    // The count in the locale's grouping takes the text's first number placeholder, or follows
    // the text when it has none.
    QString text(const QString& key, qint64 count) const
    {
        if (localizedCount)
            return localizedCount(key, count);
        const QString format = text(key);
        const QString filled = KitLocalization::formatted(format, {count}, locale.currentLocale());
        return filled == format ? format + QLatin1Char(' ') + formatter().integer(count) : filled;
    }
    LocaleFormatter formatter() const { return LocaleFormatter(locale); }
};

}  // namespace pellora
