/*
 * Finds the article an aggregator page leads to. An attribution link is unwrapped through two
 * nested query values into a canonical article URL; an article page is searched for embedded link
 * data that names a publisher outside the aggregator's domain. Each URL taken out on the way is
 * parsed and tested again before it is used, and a failed test gives no destination. Without
 * hosts_ nothing matches at all.
 */
#include "PelloraKit/Extraction/AggregatorArticleDestinationRule.h"

#include "PelloraKit/Extraction/SiteURLTests.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Text.h"

#include <array>

namespace pellora {

namespace {

// Used in order: find the marker, then the key after it, then the closing text that ends the
// value.
struct LinkDataPattern {
    QStringView marker;
    QStringView key;
    QStringView closing;
};

// The escaped form (link data inside a JSON string) is tried before the plain one.
constexpr std::array<LinkDataPattern, 2> linkDataPatterns{{
    {u"\\\"linkData\\\":", u"\\\"url\\\":\\\"", u"\\\""},
    {u"\"linkData\":", u"\"url\":\"", u"\""},
}};

// The first item with the name decides, even when a later one would hold a better value.
std::optional<QString> firstQueryValue(const UrlComponents& url, QStringView name)
{
    const auto items = url.queryItems();
    if (!items)
        return std::nullopt;
    for (const auto& item : *items) {
        if (item.name == name)
            return item.value;
    }
    return std::nullopt;
}

// An exact match, so a trailing slash or a longer path fails.
bool hasPath(const UrlComponents& url, QStringView path)
{
    const auto decoded = url.path();
    return decoded && *decoded == path;
}

// One level of JSON string escaping undone; absent when the text is no JSON string body.
std::optional<QString> unescapedJSONString(QStringView candidate)
{
    try {
        // Putting quotes around the text lets the JSON parser undo the escapes: a\/b becomes a/b.
        // A bare quote inside makes the parse fail, which gives no value.
        const JsonValue value = Json::parse((u'"' + candidate.toString() + u'"').toUtf8(), true);
        if (!value.is_string())
            return std::nullopt;
        return QString::fromStdString(value.get_ref<const std::string&>());
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace

// A single placeholder host turns the whole rule off, as hosts_ then stays empty and every check
// fails.
AggregatorArticleDestinationRule::AggregatorArticleDestinationRule(std::optional<AggregatorHosts> hosts)
{
    if (hosts
        && !(SiteHostConfiguration::isPlaceholderHost(hosts->host)
             || SiteHostConfiguration::isPlaceholderHost(hosts->registrableDomain)
             || SiteHostConfiguration::isPlaceholderHost(hosts->attributionHost)
             || SiteHostConfiguration::isPlaceholderHost(hosts->deepLinkRedirectorDomain)))
        hosts_ = std::move(hosts);
}

AggregatorArticleDestinationRule AggregatorArticleDestinationRule::builtIn()
{
    return AggregatorArticleDestinationRule(SiteHostConfiguration::builtIn().sectionIfValid<AggregatorHosts>());
}

std::optional<QString> AggregatorArticleDestinationRule::destination(const FetchedPage& page) const
{
    // An attribution link is settled here: if its target is refused, the page text is not tried
    // instead.
    if (isAttributionLink(page.effectiveURL))
        return attributionTarget(page.effectiveURL);
    if (!canonicalArticleURL(page.effectiveURL))
        return std::nullopt;
    return embeddedDestination(page.html);
}

bool AggregatorArticleDestinationRule::isAttributionLink(const QString& url) const
{
    const auto components = UrlComponents::parse(url);
    return hosts_ && components && SiteURLTests::isPlainHttpsOn(*components, hosts_->attributionHost)
        && hasPath(*components, u"/jsr");
}

// The link's url value must be a deep-link redirect, and that redirect's adj_redirect value must
// be an article URL. The result is the rebuilt canonical form, not the text found in the link.
std::optional<QString> AggregatorArticleDestinationRule::attributionTarget(const QString& url) const
{
    const auto components = UrlComponents::parse(url);
    if (!hosts_ || !components)
        return std::nullopt;
    const auto redirect = firstQueryValue(*components, u"url");
    // Also makes sure the redirect parses, which the dereference in the next step relies on.
    if (!redirect || !UrlComponents::parse(*redirect) || !isDeepLinkRedirect(*redirect))
        return std::nullopt;
    const auto article = firstQueryValue(*UrlComponents::parse(*redirect), u"adj_redirect");
    if (!article || !UrlComponents::parse(*article))
        return std::nullopt;
    return canonicalArticleURL(*article);
}

bool AggregatorArticleDestinationRule::isDeepLinkRedirect(const QString& url) const
{
    const auto components = UrlComponents::parse(url);
    // The order of the tests matters: the components must exist, and pass the https test, before
    // the host is read.
    return hosts_ && components && SiteURLTests::isPlainHttps(*components) && hasPath(*components, u"/openArticle")
        && SiteURLTests::isDomainOrSubdomain(*components->host, hosts_->deepLinkRedirectorDomain);
}

// Accepts just three path pieces, such as ja-jp, article and 123, and builds a new URL from the
// configured host and the number. Nothing else of the input is carried over, so different
// spellings of one article give the same text.
std::optional<QString> AggregatorArticleDestinationRule::canonicalArticleURL(const QString& url) const
{
    const auto components = UrlComponents::parse(url);
    if (!hosts_ || !components || !SiteURLTests::isPlainHttpsOn(*components, hosts_->host) || components->fragment)
        return std::nullopt;
    const auto pieces = SiteURLTests::pathPieces(*components);
    if (!pieces || pieces->size() != 3 || (*pieces)[0] != u"ja-jp" || (*pieces)[1] != u"article"
        || !SiteURLTests::isAllDecimalDigits((*pieces)[2]))
        return std::nullopt;
    UrlComponents canonical;
    canonical.scheme = QStringLiteral("https");
    canonical.host = hosts_->host;
    canonical.percentEncodedPath = QStringLiteral("/ja-jp/article/") + (*pieces)[2];
    return canonical.string();
}

// Tries each pattern once, at its first marker. A missing part, an overlong value, a bad escape or
// a refused URL moves on to the next pattern, so the plain form still gets its turn when the
// escaped one fails.
std::optional<QString> AggregatorArticleDestinationRule::embeddedDestination(QStringView pageText) const
{
    if (!hosts_)
        return std::nullopt;
    for (const LinkDataPattern& pattern : linkDataPatterns) {
        const qsizetype marker = pageText.indexOf(pattern.marker);
        if (marker < 0)
            continue;
        const qsizetype key = pageText.indexOf(pattern.key, marker + pattern.marker.size());
        if (key < 0)
            continue;
        const qsizetype valueBegin = key + pattern.key.size();
        const qsizetype closing = pageText.indexOf(pattern.closing, valueBegin);
        if (closing < 0)
            continue;
        const QStringView candidate = pageText.mid(valueBegin, closing - valueBegin);
        // size() counts UTF-16 units, which are never fewer than the graphemes, so the slower
        // count runs only for values that might be too long.
        if (candidate.size() > maximumEmbeddedURLCharacters
            && Text::graphemeCount(candidate) > maximumEmbeddedURLCharacters)
            continue;
        const auto decoded = unescapedJSONString(candidate);
        // The test uses the unescaped text, as the escaped form may not parse as the same URL.
        if (decoded && isPublisherURL(*decoded))
            return decoded;
    }
    return std::nullopt;
}

// Links to the aggregator's own domain or its subdomains are refused, since they would not lead
// out to the publisher.
bool AggregatorArticleDestinationRule::isPublisherURL(const QString& url) const
{
    const auto components = UrlComponents::parse(url);
    return hosts_ && components && SiteURLTests::isPlainHttps(*components)
        && !SiteURLTests::isDomainOrSubdomain(*components->host, hosts_->registrableDomain);
}

}  // namespace pellora
