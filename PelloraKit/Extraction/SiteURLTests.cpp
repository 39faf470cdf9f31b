/*
 * Stateless checks on parsed URLs and short texts.
 */
#include "PelloraKit/Extraction/SiteURLTests.h"

namespace pellora::SiteURLTests {

bool isPlainHttps(const UrlComponents& url)
{
    return url.scheme && url.scheme->toLower() == u"https" && url.hasNonEmptyHost() && !url.port && !url.userInfo;
}

bool isPlainHttpsOn(const UrlComponents& url, const QString& host)
{
    // The order matters: isPlainHttps proves that there is a host to dereference.
    return isPlainHttps(url) && url.host->toLower() == host;
}

bool isDomainOrSubdomain(const QString& host, const QString& domain)
{
    const QString lower = host.toLower();
    // With the dot, "a.example.com" passes for "example.com" but "badexample.com" does not.
    return lower == domain || lower.endsWith(u'.' + domain);
}

std::optional<QStringList> pathPieces(const UrlComponents& url)
{
    const auto path = url.path();
    if (!path)
        return std::nullopt;
    // "/a//b/" gives "a" and "b"; "/" gives an empty list, which is not the same as absent.
    return path->split(u'/', Qt::SkipEmptyParts);
}

bool isAllDecimalDigits(QStringView text)
{
    // all_of is true for an empty range, hence the separate test.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

bool isAllHexadecimalDigits(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    });
}

}  // namespace pellora::SiteURLTests
