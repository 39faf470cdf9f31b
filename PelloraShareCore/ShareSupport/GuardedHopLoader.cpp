/*
 * Follows one web URL through its redirects, checking where each hop leads before connecting. For
 * each hop load() splits the URL into host and port, obtains the host's addresses, applies the
 * address policy if the hop is guarded, and sends a request pinned to those same addresses.
 * RedirectingReceiver sits between the session and the caller's receiver: it keeps a followed
 * redirect to itself and passes any other response on. Its next() then tells the loop whether to
 * go round again or return the current URL.
 */
#include "PelloraShareCore/ShareSupport/GuardedHopLoader.h"

#include "PelloraShareCore/Links/UrlComponents.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/SystemMonotonicClock.h"
#include "platform/network/HostAddressResolutionRace.h"
#include "platform/network/HostResolutionError.h"
#include "platform/network/PeerNotAllowedError.h"
#include "platform/network/PublicAddressPolicy.h"
#include "platform/network/SystemHostAddressResolver.h"
#include "platform/network/TransportError.h"
#include "platform/network/UrlLoadingSession.h"

#include <optional>

namespace pellora {

namespace {

bool isRedirectStatus(int status)
{
    // Other 3xx statuses, such as 300 and 304, go to the caller's receiver as final responses.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isWebScheme(const std::optional<QString>& scheme)
{
    // A missing scheme becomes an empty string, which matches neither name.
    const QString lower = scheme ? scheme->toLower() : QString();
    return lower == u"http" || lower == u"https";
}

// The host and port a hop connects to, as the pins and the loader name them.
struct HopTarget {
    QString host;  // lower case, one trailing dot removed; an IPv6 literal without brackets
    int port = 443;
    bool plainHttp = false;
};

bool isPlainAsciiHost(QStringView host)
{
    for (QChar c : host) {
        // Leaves the characters 0x21 to 0x7e except % and @. An empty host is refused below, such
        // as "." once its dot has been removed.
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f || c == u'%' || c == u'@')
            return false;
    }
    return !host.isEmpty();
}

// Only plain ASCII hosts: a name the loader would convert or decode itself could resolve apart from
// what was checked.
HopTarget hopTarget(const QString& url)
{
    const auto parsed = UrlComponents::parse(url);
    if (!parsed || !isWebScheme(parsed->scheme) || !parsed->hasNonEmptyHost())
        throw TransportError(TransportError::Case::badURL);
    HopTarget target;
    target.plainHttp = parsed->scheme->toLower() == u"http";
    // Host names compare without regard to case, so the pins get one spelling: "Example.COM."
    // becomes "example.com", and "[::1]" becomes "::1", the form given to the literal parser.
    QString host = parsed->host->toLower();
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    else if (host.endsWith(u'.'))
        host.chop(1);
    if (!isPlainAsciiHost(host))
        throw TransportError(TransportError::Case::badURL);
    target.host = host;
    target.port = target.plainHttp ? 80 : 443;
    // An empty port, a colon with nothing after it, keeps the scheme's default; 0, 65536 and text
    // that is no number are refused.
    if (parsed->port && !parsed->port->isEmpty()) {
        bool ok = false;
        const int port = parsed->port->toInt(&ok);
        if (!ok || port <= 0 || port > 65535)
            throw TransportError(TransportError::Case::badURL);
        target.port = port;
    }
    return target;
}

// Sends redirects back to the loop and everything else to the caller's receiver.
class RedirectingReceiver final : public UrlTransferReceiver {
public:
    // Keeps a reference to the caller's receiver, which must therefore outlive the hop.
    RedirectingReceiver(UrlTransferReceiver& final, QString url, int redirectsFollowed)
        : final_(final), url_(std::move(url)), redirectsFollowed_(redirectsFollowed)
    {}

    QCoro::Task<bool> acceptHead(const UrlResponseHead& head, std::stop_token stop) override
    {
        if (isRedirectStatus(head.status)) {
            const auto location = head.field("Location");
            // A relative Location is resolved against the URL of this hop, not the one the load
            // began with.
            const auto next
                = location ? UrlComponents::resolve(QString::fromUtf8(*location).trimmed(), url_) : std::nullopt;
            // A Location that makes no URL leaves the 3xx as the final response.
            if (next) {
                const auto parsed = UrlComponents::parse(*next);
                if (!parsed || !isWebScheme(parsed->scheme))
                    throw TransportError(TransportError::Case::unsupportedURL);
                // The count is of redirects already followed: at 15 the 16th is still taken, at 16
                // the next one throws.
                if (redirectsFollowed_ >= GuardedHopLoader::maximumRedirects)
                    throw TransportError(TransportError::Case::httpTooManyRedirects);
                // Answering false turns down the redirect's body, so the caller's receiver sees
                // neither its head nor its bytes; load() picks up next_ when the hop has ended.
                next_ = next;
                co_return false;
            }
        }
        auto accepting = final_.acceptHead(head, std::move(stop));
        co_return co_await std::move(accepting);
    }

    bool receive(QByteArrayView chunk) override { return final_.receive(chunk); }

    const std::optional<QString>& next() const { return next_; }

private:
    UrlTransferReceiver& final_;
    QString url_;
    int redirectsFollowed_;
    std::optional<QString> next_;
};

}  // namespace

GuardedHopLoader::Configuration GuardedHopLoader::Configuration::standard(UrlLoadingLimits limits)
{
    return Configuration{
        .resolver = std::make_shared<SystemHostAddressResolver>(),
        .resolutionTiming = std::make_shared<DurationHostAddressResolutionTiming>(resolutionTimeout),
        .addressPolicy = PublicAddressPolicy::shared(),
        .limits = limits,
        .clock = &SystemMonotonicClock::continuous(),
    };
}

GuardedHopLoader::GuardedHopLoader(Configuration configuration) : configuration_(std::move(configuration))
{
    // load() dereferences the clock without a check, so a null one is replaced here.
    if (!configuration_.clock)
        configuration_.clock = &SystemMonotonicClock::continuous();
}

QCoro::Task<QString> GuardedHopLoader::load(QString url, std::vector<std::pair<QByteArray, QByteArray>> headers,
                                            HopAddressGuard guard, UrlTransferReceiver& receiver,
                                            std::stop_token stop) const
{
    // Held by the frame: the loader may go away while a load runs.
    const Configuration configuration = configuration_;
    checkCancellation(stop);
    // One session serves all hops, so its deadline covers the whole chain of redirects rather than
    // starting afresh with each.
    UrlLoadingSession session(configuration.limits, configuration.loadingOptions, *configuration.clock);
    bool guarded = guard == HopAddressGuard::everyHop;
    for (int redirects = 0;; ++redirects) {
        const HopTarget target = hopTarget(url);
        std::vector<IpAddress> addresses;
        // An address written in the URL needs no lookup but goes through the same policy check as
        // resolved ones.
        if (auto literal = IpAddress::parseLiteral(target.host)) {
            addresses = {*literal};
        } else {
            auto resolving = HostAddressResolutionRace::resolve(target.host, configuration.resolver,
                                                                configuration.resolutionTiming, stop);
            addresses = co_await std::move(resolving);
        }
        // The stop may have come during the lookup; checking here keeps a new connection from
        // being opened after it.
        checkCancellation(stop);
        // With afterPublicFirstHop the first hop is never refused here; it only decides the mode.
        // If its addresses are all public, guarded turns true at once, so this request already
        // carries the policy and later hops must pass the check below. If one is not, guarded
        // stays false for the rest of the load, redirects included.
        if (redirects == 0 && guard == HopAddressGuard::afterPublicFirstHop)
            guarded = configuration.addressPolicy->areAllPublic(addresses);
        else if (guarded && !configuration.addressPolicy->areAllPublic(addresses))
            throw PeerNotAllowedError();
        // Without an address there is nothing to pin the connection to.
        if (addresses.empty())
            throw HostResolutionError(HostResolutionError::Case::lookupFailed);

        // Pinning to the addresses just checked matters: a second lookup at connect time could
        // answer differently and bypass the check. Plain http is allowed because hopTarget() has
        // admitted both schemes, so a redirect from https to http is followed too.
        UrlRequest request{
            .url = url.toUtf8(),
            .headers = headers,
            .pins = ConnectionPins{target.host, target.port, addresses},
            .addressPolicy = guarded ? configuration.addressPolicy : nullptr,
            .allowsPlainHttp = true,
        };
        RedirectingReceiver hop(receiver, url, redirects);
        auto loading = session.load(std::move(request), hop, stop);
        co_await std::move(loading);
        // No next URL means the receiver has had the final response, and url is the one that
        // produced it.
        if (!hop.next())
            co_return url;
        // The new URL goes through hopTarget() and the address checks from the start, like the
        // first.
        url = *hop.next();
    }
}

}  // namespace pellora
