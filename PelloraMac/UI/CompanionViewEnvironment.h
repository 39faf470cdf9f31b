#pragma once

#include "PelloraMac/UI/CompanionTicker.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/LocaleFormatter.h"
#include "platform/foundation/LocaleProvider.h"

#include <QString>
#include <functional>

namespace pellora {

// What every view of the menu takes from the app: its text lookup, the user's locale, the wall
// clock and the one-second beat. All outlive the views.
struct CompanionViewEnvironment {
    using Localize = std::function<QString(const QString& key)>;

    Localize localized;  // the app catalog's lookup; empty shows the keys themselves
    const LocaleProvider& locale;
    const Clock& clock;
    CompanionTicker& ticker;

    QString text(const QString& key) const { return localized ? localized(key) : key; }
    LocaleFormatter formatter() const { return LocaleFormatter(locale); }
};

}  // namespace pellora
