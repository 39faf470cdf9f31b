/*
 * Formats numbers, times and sizes through ICU's C interface. Each call asks the provider for its
 * settings and opens a fresh ICU formatter, which a unique_ptr closes on every return path. The
 * formatting itself goes through one helper that handles ICU's buffer protocol. When ICU can't
 * open a number formatter, the numeric methods fall back to plain digits, while a time becomes an
 * empty string.
 */
#include "platform/foundation/LocaleFormatter.h"

#include <array>
#include <cmath>
#include <memory>
#include <unicode/udat.h>
#include <unicode/unum.h>
#include <unicode/unumberformatter.h>

namespace pellora {

namespace {

struct NumberFormatCloser {
    void operator()(UNumberFormat* format) const { unum_close(format); }
};
using NumberFormat = std::unique_ptr<UNumberFormat, NumberFormatCloser>;

struct NumberFormatterCloser {
    void operator()(UNumberFormatter* format) const { unumf_close(format); }
};
struct FormattedNumberCloser {
    void operator()(UFormattedNumber* result) const { unumf_closeResult(result); }
};

struct DateFormatCloser {
    void operator()(UDateFormat* format) const { udat_close(format); }
};
using DateFormat = std::unique_ptr<UDateFormat, DateFormatCloser>;

QString fromUChars(const UChar* text, int32_t length)
{
    return QString(reinterpret_cast<const QChar*>(text), length);
}

NumberFormat numberFormat(UNumberFormatStyle style, const Locale& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    NumberFormat format(unum_open(style, nullptr, 0, locale.identifier().toUtf8().constData(), nullptr, &status));
    return U_SUCCESS(status) ? std::move(format) : nullptr;
}

// ICU writes into a caller's buffer and says how long the text is; one retry with that size.
template <typename Write>
QString formatted(Write write)
{
    UChar buffer[64];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = write(buffer, int32_t(std::size(buffer)), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        std::u16string larger(std::size_t(length), u'\0');
        // ICU functions return at once when handed a failing status, so the overflow has to be
        // cleared before the retry.
        status = U_ZERO_ERROR;
        write(larger.data(), length, &status);
        // The larger buffer has no room for a terminator. ICU reports that only as a warning,
        // which U_SUCCESS accepts, and the text is built from its length.
        return U_SUCCESS(status) ? fromUChars(larger.data(), length) : QString();
    }
    return U_SUCCESS(status) ? fromUChars(buffer, length) : QString();
}

}  // namespace

QString LocaleFormatter::integer(qint64 value) const
{
    const NumberFormat format = numberFormat(UNUM_DECIMAL, locale_.currentLocale());
    if (!format)
        return QString::number(value);
    return formatted([&](UChar* out, int32_t capacity, UErrorCode* status) {
        return unum_formatInt64(format.get(), value, out, capacity, nullptr, status);
    });
}

QString LocaleFormatter::percent(double fraction) const
{
    const NumberFormat format = numberFormat(UNUM_PERCENT, locale_.currentLocale());
    // NaN and infinities are shown as 0%.
    const double value = std::isfinite(fraction) ? fraction : 0;
    if (!format)
        return QString::number(std::lround(value * 100)) + QLatin1Char('%');
    // ICU's percent style multiplies by 100 itself, so it gets the bare fraction; with no fraction
    // digits 0.426 reads "43%".
    unum_setAttribute(format.get(), UNUM_MAX_FRACTION_DIGITS, 0);
    return formatted([&](UChar* out, int32_t capacity, UErrorCode* status) {
        return unum_formatDouble(format.get(), value, out, capacity, nullptr, status);
    });
}

QString LocaleFormatter::shortTime(Date date) const
{
    // ICU dates are milliseconds since 1970 held in a double.
    const double milliseconds = date.unixTime() * 1000.0;
    if (!std::isfinite(milliseconds))
        return QString();
    // Kept in a local because ICU is handed a pointer into its text.
    const QString zone = locale_.currentTimeZone().identifier();
    UErrorCode status = U_ZERO_ERROR;
    // The time style comes before the date style in this call, so this asks for a short time and
    // no date.
    DateFormat format(udat_open(UDAT_SHORT, UDAT_NONE, locale_.currentLocale().identifier().toUtf8().constData(),
                                reinterpret_cast<const UChar*>(zone.utf16()), int32_t(zone.size()), nullptr, 0,
                                &status));
    if (U_FAILURE(status))
        return QString();
    return formatted([&](UChar* out, int32_t capacity, UErrorCode* status) {
        return udat_format(format.get(), milliseconds, out, capacity, nullptr, status);
    });
}

QString LocaleFormatter::byteCount(qint64 bytes) const
{
    static constexpr std::array<const char*, 6> units{"byte",     "kilobyte", "megabyte",
                                                      "gigabyte", "terabyte", "petabyte"};
    double value = bytes > 0 ? double(bytes) : 0;
    std::size_t unit = 0;
    // Rounding to two digits may reach the next unit (999,999 bytes is "1 MB", not "1,000 kB").
    while (unit + 1 < units.size() && std::round(value * 100) >= 1000 * 100) {
        // For 999,999 the first pass gives 999.999; times 100 that rounds to 100,000, so a second
        // pass gives 0.999999, printed as 1 MB. 999,994 stops at 999.99 kB. Petabytes are the last
        // unit, so larger values simply grow there.
        value /= 1000;
        ++unit;
    }
    const QString skeleton
        = QStringLiteral("measure-unit/digital-%1 unit-width-short .##").arg(QLatin1String(units[unit]));
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UNumberFormatter, NumberFormatterCloser> format(
        unumf_openForSkeletonAndLocale(reinterpret_cast<const UChar*>(skeleton.utf16()), int32_t(skeleton.size()),
                                       locale_.currentLocale().identifier().toUtf8().constData(), &status));
    // One status runs through all these calls: after a failure the later ones do nothing, so a
    // single check below covers them.
    const std::unique_ptr<UFormattedNumber, FormattedNumberCloser> result(unumf_openResult(&status));
    if (U_SUCCESS(status))
        unumf_formatDouble(format.get(), value, result.get(), &status);
    // The fallback prints the original byte count, since value may already have been divided.
    if (U_FAILURE(status))
        return QString::number(bytes > 0 ? bytes : 0) + QStringLiteral(" B");
    return formatted([&](UChar* out, int32_t capacity, UErrorCode* status) {
        return unumf_resultToString(result.get(), out, capacity, status);
    });
}

QString LocaleFormatter::minutesAndSeconds(double seconds)
{
    // NaN and negative spans count as none; a span beyond any clock's reach stops at a large bound.
    constexpr double bound = 1e15;
    // Written as !(seconds > 0) because every comparison with NaN is false. The bound is tested
    // before the cast, as converting a double outside qint64's range is undefined.
    const qint64 total = !(seconds > 0) ? 0 : seconds >= bound ? qint64(bound) : qint64(seconds);
    // 65 seconds gives 1 and 5, padded to "1:05".
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace pellora
