/*
 * Picks the desktop profile for a mobile fetch that was redirected from a status page to the app.
 * The original URL is vetted by isStatusPage, which also proves that hosts are set; then the
 * redirect's two ends are compared with it. A mismatch or a URL that does not parse gives no
 * profile.
 */
#include "PelloraKit/Extraction/SocialAppRedirectRecoveryRule.h"

#include "PelloraShareCore/Links/UrlComponents.h"

namespace pellora {

namespace {

bool hasNoPortOrCredentials(const UrlComponents& url)
{
    return !url.port && !url.userInfo;
}

bool isScheme(const UrlComponents& url, QLatin1String scheme)
{
    return url.scheme && url.scheme->toLower() == scheme;
}

bool isHost(const UrlComponents& url, const QString& host)
{
    // Only the URL's side is lower-cased, so the configured host must be lower case already.
    return url.host && url.host->toLower() == host;
}

}  // namespace

SocialAppRedirectRecoveryRule SocialAppRedirectRecoveryRule::builtIn()
{
    return SocialAppRedirectRecoveryRule(SiteHostConfiguration::builtIn().sectionIfValid<SocialNetworkHosts>());
}

bool SocialAppRedirectRecoveryRule::isStatusPage(const QString& url) const
{
    if (!hosts_ || SiteHostConfiguration::isPlaceholderHost(hosts_->mainHost))
        return false;
    const auto components = UrlComponents::parse(url);
    if (!components || !isScheme(*components, QLatin1String("https")) || !isHost(*components, hosts_->mainHost)
        || !hasNoPortOrCredentials(*components))
        return false;
    // The path is split while still encoded, so "%2F" does not separate pieces.
    // "/user/status/123/" gives three pieces and passes; "/user/status/123/photo/1" gives five and
    // fails.
    const QStringList pieces = components->percentEncodedPath.split(u'/', Qt::SkipEmptyParts);
    if (pieces.size() != 3 || pieces[1] != QLatin1String("status") || pieces[2].isEmpty())
        return false;
    for (QChar c : pieces[2]) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

std::optional<PageFetchUserAgentProfile> SocialAppRedirectRecoveryRule::recoveryProfile(
    const PageFetchRecoveryContext& context) const
{
    // isStatusPage must come before the redirect host is read: it is false without hosts, so
    // hosts_ is dereferenced only when set.
    if (context.attemptedProfile != PageFetchUserAgentProfile::mobile || !isStatusPage(context.originalURL)
        || SiteHostConfiguration::isPlaceholderHost(hosts_->redirectHost))
        return std::nullopt;
    const auto original = UrlComponents::parse(context.originalURL);
    const auto source = UrlComponents::parse(context.redirectSourceURL);
    const auto redirect = UrlComponents::parse(context.redirectURL);
    if (!original || !source || !redirect)
        return std::nullopt;
    // Paths must match exactly, so "/user/status/12" and "/user/status/12/" differ here although
    // both are status pages.
    const bool fromStatusPage = isScheme(*source, QLatin1String("https")) && isHost(*source, hosts_->mainHost)
        && source->percentEncodedPath == original->percentEncodedPath;
    const bool toApp = isScheme(*redirect, QLatin1String("x-safari-https")) && isHost(*redirect, hosts_->redirectHost)
        && hasNoPortOrCredentials(*redirect) && redirect->percentEncodedPath == original->percentEncodedPath;
    if (!fromStatusPage || !toApp)
        return std::nullopt;
    return PageFetchUserAgentProfile::desktop;
}

}  // namespace pellora
