#pragma once

#include "platform/foundation/Date.h"

#include <QString>
#include <optional>

namespace pellora::Iso8601 {

// ISO 8601 internet date-time in UTC with whole seconds, "2024-03-05T00:07:00Z".

// The date's whole second (rounded down), or absent when it is not finite or its year is
// outside 0001-9999 (proleptic Gregorian).
std::optional<QString> text(Date date);

// Exactly "YYYY-MM-DDTHH:MM:SSZ" with a real calendar date, hours 00-23 and seconds 00-59.
// Fractional seconds, offsets, lower-case letters and any other form are absent.
std::optional<Date> parse(QStringView text);

// The internet date-time form: "YYYY-MM-DDTHH:MM:SS", with `fractionalSeconds` then "." and one to
// nine digits (required), then "Z" or an offset "+HH:MM" / "-HH:MM" (hours 00-23). Nothing else:
// no lower-case letters, no space, no surrounding white space.
std::optional<Date> parseInternetDateTime(QStringView text, bool fractionalSeconds);
// Exactly "YYYY-MM-DD", read as midnight UTC.
std::optional<Date> parseFullDate(QStringView text);

}  // namespace pellora::Iso8601
