/*
 * Finds the first link in a text with one regular expression, then cleans the match according to
 * which alternative captured it.
 */
#include "PelloraShareCore/Links/LinkDetector.h"

#include <QRegularExpression>

namespace pellora {

namespace {

// Chops one character per round and looks again, since each removal can expose another: "a_(b))."
// loses ".", then ")" as one "(" stands against two ")", and stops at the balanced "a_(b)".
QString trimTrailingPunctuation(QString link)
{
    while (!link.isEmpty()) {
        const QChar last = link.back();
        if (QStringView(u".,;:!?'").contains(last)) {
            link.chop(1);
            continue;
        }
        const auto unbalanced
            = [&](QChar open, QChar close) { return last == close && link.count(open) < link.count(close); };
        if (unbalanced(u'(', u')') || unbalanced(u'[', u']')) {
            link.chop(1);
            continue;
        }
        break;
    }
    return link;
}

}  // namespace

std::optional<QString> LinkDetector::firstLink(QStringView text)
{
    // The lookbehind keeps a match from starting inside a word or address. With Unicode
    // properties, \w covers letters beyond ASCII too.
    static const QRegularExpression pattern(QStringLiteral(R"((?<![\w.@+-])(?:)"
                                                           R"((?<scheme>[A-Za-z][A-Za-z0-9+.-]*://[^\s<>"]+)|)"
                                                           R"((?<mailto>mailto:[^\s<>"]+)|)"
                                                           R"((?<email>[\w.+-]+@[\w-]+(?:\.[\w-]+)*\.[A-Za-z]{2,})|)"
                                                           R"((?<www>www\.[\w-]+(?:\.[\w-]+)+(?:[/?#][^\s<>"]*)?))"
                                                           R"())"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // Not trimmed: the pattern already ends an e-mail address on a letter.
    if (match.hasCaptured(u"email"))
        return QStringLiteral("mailto:") + match.captured(u"email");
    if (match.hasCaptured(u"www"))
        return QStringLiteral("http://") + trimTrailingPunctuation(match.captured(u"www"));
    const QString link = trimTrailingPunctuation(match.captured(0));
    if (link.endsWith(QLatin1String("://")) || link.endsWith(u':'))
        return std::nullopt;
    return link;
}

}  // namespace pellora
