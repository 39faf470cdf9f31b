/*
 * Converts between POSIX locale names, BCP-47 tags and ICU's own identifiers. A name is first
 * reduced to a language tag, which ICU parses, and the name ICU gives back is what a Locale
 * stores. The other methods rebuild an ICU locale from that stored text on each call, so an
 * identifier kept here has to be one ICU can read again.
 */
#include "platform/foundation/Locale.h"

#include <unicode/locid.h>
#include <unicode/uloc.h>

namespace pellora {

namespace {

// glibc locale modifiers that name a script; the other modifiers (@euro, ...) carry no locale part.
QString scriptOfModifier(const QString& modifier)
{
    if (modifier == QLatin1String("latin"))
        return QStringLiteral("Latn");
    if (modifier == QLatin1String("cyrillic"))
        return QStringLiteral("Cyrl");
    if (modifier == QLatin1String("devanagari"))
        return QStringLiteral("Deva");
    return QString();
}

icu::Locale icuLocale(const QString& identifier)
{
    return icu::Locale(identifier.toLatin1().constData());
}

std::optional<QString> part(const char* value)
{
    // ICU returns an empty string, not null, for a subtag the locale lacks.
    if (!value || !*value)
        return std::nullopt;
    return QString::fromLatin1(value);
}

}  // namespace

Locale Locale::fromIdentifier(const QString& identifier)
{
    QString name = identifier.trimmed();
    if (name == QLatin1String("C") || name == QLatin1String("POSIX") || name.startsWith(QLatin1String("C."))
        || name.startsWith(QLatin1String("POSIX.")))
        return posix();
    // A POSIX name is language[_territory][.codeset][@modifier]; BCP-47 tags have none of "_.@".
    QString script;
    // The modifier is taken before the codeset is cut, because it comes last: cutting
    // "sr_RS.UTF-8@latin" at the dot first would lose the script.
    const qsizetype at = name.indexOf(QLatin1Char('@'));
    if (at >= 0) {
        script = scriptOfModifier(name.mid(at + 1));
        name.truncate(at);
    }
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.compare(QLatin1String("en_US_POSIX"), Qt::CaseInsensitive) == 0)
        return posix();
    name.replace(QLatin1Char('_'), QLatin1Char('-'));
    // In a tag the script stands between language and region: "sr_RS@latin" is "sr-RS" by now, the
    // dash is at 2, and the result is "sr-Latn-RS". Without a region the script goes at the end.
    if (!script.isEmpty()) {
        const qsizetype dash = name.indexOf(QLatin1Char('-'));
        name.insert(dash < 0 ? name.size() : dash, QLatin1Char('-') + script);
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(name.toLatin1().constData(), status);
    if (U_FAILURE(status) || locale.isBogus() || !*locale.getLanguage())
        return Locale(QString());
    return Locale(QString::fromLatin1(locale.getName()));
}

Locale Locale::posix()
{
    return Locale(QStringLiteral("en_US_POSIX"));
}

QString Locale::bcp47Identifier() const
{
    if (identifier_.isEmpty())
        return QStringLiteral("und");
    UErrorCode status = U_ZERO_ERROR;
    const std::string tag = icuLocale(identifier_).toLanguageTag<std::string>(status);
    return U_SUCCESS(status) ? QString::fromStdString(tag) : QStringLiteral("und");
}

std::optional<QString> Locale::languageCode() const
{
    return part(icuLocale(identifier_).getLanguage());
}
std::optional<QString> Locale::scriptCode() const
{
    return part(icuLocale(identifier_).getScript());
}
std::optional<QString> Locale::regionCode() const
{
    return part(icuLocale(identifier_).getCountry());
}

Locale Locale::maximized() const
{
    if (identifier_.isEmpty())
        return *this;
    icu::Locale locale = icuLocale(identifier_);
    UErrorCode status = U_ZERO_ERROR;
    locale.addLikelySubtags(status);
    // On failure the locale may be half changed, so the original is returned.
    if (U_FAILURE(status))
        return *this;
    return Locale(QString::fromLatin1(locale.getName()));
}

}  // namespace pellora
