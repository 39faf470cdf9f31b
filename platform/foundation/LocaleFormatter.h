#pragma once

#include "platform/foundation/Date.h"
#include "platform/foundation/LocaleProvider.h"

#include <QString>

namespace pellora {

// Numbers and times written for people, in the locale and time zone the provider gives at the
// moment of each call (so a change of the user's settings shows at the next redraw). ICU's data
// decides the digits, separators and spaces: en_US writes 15:07 as "3:07\u202FPM".
class LocaleFormatter {
public:
    explicit LocaleFormatter(const LocaleProvider& locale) : locale_(locale) {}

    // With the locale's grouping: 12345 → "12,345" in en_US.
    QString integer(qint64 value) const;
    // A fraction from 0 to 1 as a whole percentage: 0.42 → "42%" in en_US, "42\u00A0%" in de_DE.
    QString percent(double fraction) const;
    // The time of day without the date, in the locale's short style; empty for a date out of range.
    QString shortTime(Date date) const;
    // A size of a file in decimal units: the largest unit the value reaches, at most two fraction
    // digits, with ICU's short unit names: 1500000000 → "1.5 GB" in en_US, "1.5GB" in ko_KR.
    // Negative sizes count as 0.
    QString byteCount(qint64 bytes) const;

    // Whole seconds (truncated; negative counts as 0) as minutes, a colon and two-digit seconds:
    // 3725 → "62:05". Minutes are not wrapped into hours.
    static QString minutesAndSeconds(double seconds);

private:
    const LocaleProvider& locale_;
};

}  // namespace pellora
