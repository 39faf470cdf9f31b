/*
 * Turns the raw argument list into either a checked request or a message for the user, and turns
 * that request into a shared item. One pass collects the options and the single URL. The address
 * itself is checked only after the loop, so a bad option is reported before a bad address.
 */
#include "PelloraShare/ShareToolArguments.h"

#include "PelloraShareCore/Links/UrlComponents.h"

namespace pellora {

std::variant<ShareToolArguments, QString> ShareToolArguments::parse(const QStringList& arguments)
{
    ShareToolArguments parsed;
    std::optional<QString> url;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!optionsEnded && argument == u"--") {
            optionsEnded = true;
            continue;
        }
        // Only a double dash marks an option: "-x" is taken as the URL and then fails the address
        // check. After a bare "--" this test is off for the rest.
        if (!optionsEnded && argument.startsWith(u"--")) {
            // Splits at the first "=", so "--title=a=b" gives the title "a=b".
            const qsizetype equals = argument.indexOf(u'=');
            const QString name = equals < 0 ? argument : argument.left(equals);
            std::optional<QString>* target = name == u"--title" ? &parsed.title
                : name == u"--text"                             ? &parsed.text
                                                                : nullptr;
            if (!target)
                return QStringLiteral("unknown option %1").arg(name);
            if (target->has_value())
                return QStringLiteral("%1 given twice").arg(name);
            // The next argument is taken whatever it looks like: "--title --text URL" sets the
            // title to "--text".
            if (equals >= 0) {
                *target = argument.mid(equals + 1);
            } else if (i + 1 < arguments.size()) {
                *target = arguments[++i];
            } else {
                return QStringLiteral("%1 needs a value").arg(name);
            }
            continue;
        }
        if (url)
            return QStringLiteral("more than one URL");
        url = argument;
    }
    if (!url)
        return QStringLiteral("no URL");
    const auto components = UrlComponents::parse(*url);
    const QString scheme = components && components->scheme ? components->scheme->toLower() : QString();
    if (!components || (scheme != u"http" && scheme != u"https") || !components->hasNonEmptyHost())
        return QStringLiteral("not an http or https address: %1").arg(*url);
    parsed.url = *url;
    return parsed;
}

SharedItemPayload ShareToolArguments::payload() const
{
    return SharedItemParser::payload(url, text, title, std::nullopt, false);
}

}  // namespace pellora
