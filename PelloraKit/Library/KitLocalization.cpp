/*
 * Finds the kit's texts in its embedded string catalog and fills in their arguments. The short
 * overloads supply the kit's bundle path, whose first use also registers the resources, so
 * registration comes before the first kit catalog lookup. A LocalizationValue gets the platform
 * lookup alone; a plain key gets that lookup first and the raw catalog after it. Both end at the
 * key itself when no text is found. The locale provider is shared by the whole process and is
 * consulted when the caller names no locale.
 */
#include "PelloraKit/Library/KitLocalization.h"
#include "PelloraKit/Library/LocalizedError.h"

#include "platform/foundation/LocaleFormatter.h"
#include "platform/foundation/RawStringCatalog.h"
#include "platform/foundation/Text.h"
#include "platform/network/TransportError.h"

// The catalog is embedded in this static library; its resources must be registered explicitly.
static void registerKitResources()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, which is why this function stands outside
    // pellora.
    Q_INIT_RESOURCE(PelloraKit);
}

namespace pellora::KitLocalization {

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
    return processLocaleProvider();
}

void setLocaleProvider(std::shared_ptr<const LocaleProvider> provider)
{
    setProcessLocaleProvider(std::move(provider));
}

QString localized(const LocalizationValue& value, const std::optional<Locale>& locale, const QString& bundlePath)
{
    const auto catalog = RawStringCatalog::catalog(bundlePath);
    if (!catalog)
        return formatted(value.key, value.arguments);
    const Locale chosen = locale ? *locale : localeProvider()->currentLocale();
    QStringList languages = catalog->languageCandidates(chosen);
    // If source text were found here, the plain-key overload would take it as a hit and never
    // reach the raw catalog, which tries the first preferred language before the source one.
    languages.removeLast();  // the source language is the raw catalog's fallback, not this lookup's
    return formatted(catalog->text(value.key, languages).value_or(value.key), value.arguments);
}

QString localized(const QString& key, const std::optional<Locale>& locale, const QString& bundlePath)
{
    const QString platformText = localized(LocalizationValue{key}, locale, bundlePath);
    // A miss shows only as the key coming back, so a catalog text identical to its key also goes
    // on to the raw catalog.
    if (!Text::canonicallyEqual(platformText, key))
        return platformText;
    if (const auto catalog = RawStringCatalog::catalog(bundlePath)) {
        if (auto text = catalog->localizedString(key, locale))
            return *text;
    }
    return key;
}

QString formatted(const QString& format, const std::vector<LocalizationValue::Argument>& arguments,
                  const std::optional<Locale>& groupingLocale)
{
    QString out;
    out.reserve(format.size());
    // Counts only specifiers without a position. With arguments a and b, "%2$@ %@" gives "b a",
    // because the positional one does not advance it.
    std::size_t next = 0;
    const qsizetype length = format.size();
    for (qsizetype i = 0; i < length; ++i) {
        if (format[i] != u'%' || i + 1 >= length) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        // %[N$][length]conversion
        qsizetype at = i + 1;
        std::optional<std::size_t> position;
        qsizetype digitsEnd = at;
        while (digitsEnd < length && format[digitsEnd].isDigit() && format[digitsEnd].unicode() < 0x80)
            ++digitsEnd;
        // Digits count only when a $ follows. In "%5d" they are not skipped, so the 5 fails the
        // conversion test and the text stays as written.
        if (digitsEnd > at && digitsEnd < length && format[digitsEnd] == u'$') {
            position = format.mid(at, digitsEnd - at).toULongLong();
            at = digitsEnd + 1;
        }
        while (at < length && QStringView(u"hlqztjL").contains(format[at]))
            ++at;
        if (at >= length || !QStringView(u"@sdiuxXoc").contains(format[at])) {
            // Only the percent sign is copied and the scan resumes right after it, so "50% off"
            // comes through unchanged.
            out += format[i];
            continue;
        }
        const std::size_t index = position ? *position - 1 : next++;
        // Position 0 is refused, as positions start at 1; a number too large to convert also reads
        // as 0. Either way the whole specifier is copied, as it is when arguments run out: "%d %d"
        // with only 7 gives "7 %d".
        if ((position && *position == 0) || index >= arguments.size()) {
            out += format.mid(i, at - i + 1);
        } else {
            const QChar conversion = format[at];
            const auto& argument = arguments[index];
            // The argument's own type decides the output, so an integer under "%@" is written as a
            // decimal number and a text under "%d" is inserted as it is.
            if (const auto* number = std::get_if<qint64>(&argument)) {
                if (conversion == u'x' || conversion == u'X') {
                    QString hex = QString::number(*number, 16);
                    out += conversion == u'X' ? hex.toUpper() : hex;
                } else if (groupingLocale && QStringView(u"diu").contains(conversion)) {
                    const FixedLocaleProvider provider(*groupingLocale, {});
                    out += LocaleFormatter(provider).integer(*number);
                } else {
                    out += QString::number(*number);
                }
            } else {
                out += std::get<QString>(argument);
            }
        }
        // Moves to the conversion character, so the loop's increment continues just after the
        // specifier.
        i = at;
    }
    return out;
}

QString localizedDescription(const std::exception& error)
{
    // Tested first, so an error that words itself keeps its own text even if it is also a
    // transport error.
    if (const auto* localizedError = dynamic_cast<const LocalizedError*>(&error))
        return localizedError->errorDescription();
    if (const auto* transport = dynamic_cast<const TransportError*>(&error))
        return localized(LocalizationValue{QStringLiteral("error.transport.") + transport->caseName()});
    return localized(LocalizationValue{QStringLiteral("error.generic")});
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
