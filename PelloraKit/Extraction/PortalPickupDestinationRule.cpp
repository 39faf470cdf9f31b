/*
 * Follows a portal pickup page to the article it points at. destination() first requires the
 * page's effective URL to be a pickup page, then takes the anchor start tags in document order,
 * reads each one's attributes and returns the first marked link that resolves to an article page.
 * Both page tests go through isPortalURL for the host and secondPiece for the path, so without a
 * stored host they are false and no HTML is scanned.
 */
#include "PelloraKit/Extraction/PortalPickupDestinationRule.h"

#include "PelloraKit/Extraction/HTMLStartTagScanner.h"
#include "PelloraKit/Extraction/SiteURLTests.h"
#include "platform/foundation/Text.h"

namespace pellora {

namespace {

bool isNameStart(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u':';
}

// "-" keeps "data-ual-gotocontent" one name, and ":" keeps "xlink:href" whole, so its tail is not
// taken for an "href".
bool isNameCharacter(QChar c)
{
    return isNameStart(c) || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-';
}

bool isSpace(QChar c)
{
    return Text::isWhiteSpace(c.unicode());
}

bool isUnquotedValueCharacter(QChar c)
{
    return !isSpace(c) && c != u'"' && c != u'\'' && c != u'=' && c != u'<' && c != u'>' && c != u'`';
}

// The path is exactly "/<first>/<piece>" with the piece as decoded; the piece itself.
std::optional<QString> secondPiece(const UrlComponents& url, QLatin1String first)
{
    if (url.percentEncodedQuery || url.fragment)
        return std::nullopt;
    const auto pieces = SiteURLTests::pathPieces(url);
    if (!pieces || pieces->size() != 2 || (*pieces)[0] != first || (*pieces)[1].isEmpty())
        return std::nullopt;
    // Comparing the path as written with one rebuilt from the decoded piece refuses escapes and
    // extra slashes: "/pickup/%31" has the piece "1" but differs from "/pickup/1".
    if (url.percentEncodedPath != u'/' + first + u'/' + (*pieces)[1])
        return std::nullopt;
    return (*pieces)[1];
}

}  // namespace

PortalPickupDestinationRule::PortalPickupDestinationRule(std::optional<PortalHosts> hosts)
{
    // A placeholder host is dropped here, which leaves host_ empty and makes isPortalURL false for
    // every URL.
    if (hosts && !SiteHostConfiguration::isPlaceholderHost(hosts->host))
        host_ = hosts->host;
}

PortalPickupDestinationRule PortalPickupDestinationRule::builtIn()
{
    return PortalPickupDestinationRule(SiteHostConfiguration::builtIn().sectionIfValid<PortalHosts>());
}

bool PortalPickupDestinationRule::isPortalURL(const QString& url) const
{
    const auto components = UrlComponents::parse(url);
    return host_ && components && SiteURLTests::isPlainHttpsOn(*components, *host_);
}

bool PortalPickupDestinationRule::isPickupPage(const QString& url) const
{
    if (!isPortalURL(url))
        return false;
    // Parsing again can be dereferenced without a check because isPortalURL has just parsed the
    // same string.
    const auto id = secondPiece(*UrlComponents::parse(url), QLatin1String("pickup"));
    return id && SiteURLTests::isAllDecimalDigits(*id);
}

bool PortalPickupDestinationRule::isArticlePage(const QString& url) const
{
    if (!isPortalURL(url))
        return false;
    const auto id = secondPiece(*UrlComponents::parse(url), QLatin1String("articles"));
    return id && id->size() == 40 && SiteURLTests::isAllHexadecimalDigits(*id);
}

// Looks for a name, optional spaces, "=" and a value; names without "=", such as the tag name, are
// passed over. For a href = "x" HREF='y' the result is the single entry href with the value x.
QHash<QString, QString> PortalPickupDestinationRule::tagAttributes(QStringView tag)
{
    QHash<QString, QString> attributes;
    qsizetype position = 0;
    while (position < tag.size()) {
        if (!isNameStart(tag[position])) {
            ++position;
            continue;
        }
        qsizetype nameEnd = position + 1;
        while (nameEnd < tag.size() && isNameCharacter(tag[nameEnd]))
            ++nameEnd;
        // Every start inside this name meets the same rest of the tag, so a failed match skips it.
        qsizetype cursor = nameEnd;
        while (cursor < tag.size() && isSpace(tag[cursor]))
            ++cursor;
        if (cursor >= tag.size() || tag[cursor] != u'=') {
            position = nameEnd;
            continue;
        }
        ++cursor;
        while (cursor < tag.size() && isSpace(tag[cursor]))
            ++cursor;
        std::optional<QString> value;
        qsizetype matchEnd = cursor;
        if (cursor < tag.size() && (tag[cursor] == u'"' || tag[cursor] == u'\'')) {
            // Without a closing quote there is no value, and the scan resumes right after the
            // name. An empty quoted value counts as a value, while an empty unquoted one does not.
            const qsizetype close = tag.indexOf(tag[cursor], cursor + 1);
            if (close >= 0) {
                value = tag.mid(cursor + 1, close - cursor - 1).toString();
                matchEnd = close + 1;
            }
        } else {
            while (matchEnd < tag.size() && isUnquotedValueCharacter(tag[matchEnd]))
                ++matchEnd;
            if (matchEnd > cursor)
                value = tag.mid(cursor, matchEnd - cursor).toString();
        }
        if (!value) {
            position = nameEnd;
            continue;
        }
        const QString name = tag.mid(position, nameEnd - position).toString().toLower();
        if (!attributes.contains(name))
            attributes.insert(name, *value);
        // Continuing after the whole value keeps text inside quotes from being read as attributes:
        // title="href=x" adds no "href".
        position = matchEnd;
    }
    return attributes;
}

std::optional<QString> PortalPickupDestinationRule::destination(const FetchedPage& page) const
{
    if (!isPickupPage(page.effectiveURL))
        return std::nullopt;
    const QStringView html(page.html);
    qsizetype position = 0;
    while (const auto tag = HTMLStartTagScanner::next(html, position, u"a")) {
        position = tag->end;
        const QHash<QString, QString> attributes = tagAttributes(html.mid(tag->begin, tag->end - tag->begin));
        const auto marker = attributes.constFind(QStringLiteral("data-ual-gotocontent"));
        if (marker == attributes.constEnd() || marker->toLower() != u"true")
            continue;
        const auto href = attributes.constFind(QStringLiteral("href"));
        // A marked anchor that has no href, or whose href is not an article page, does not end the
        // search; a later one may still match.
        if (href == attributes.constEnd())
            continue;
        // Resolving comes before the test because isArticlePage needs a full URL; a relative
        // "/articles/..." takes its scheme and host from the page.
        const auto resolved = UrlComponents::resolve(*href, page.effectiveURL);
        if (resolved && isArticlePage(*resolved))
            return resolved;
    }
    return std::nullopt;
}

}  // namespace pellora
