/*
 * Downloads one HTML page and returns its decoded text with the URL that delivered it. The
 * outermost layer settles cancellation and diagnostics, the next picks the browser identity and
 * decides whether a failure earns another try, and the innermost walks the redirect hops of one
 * try. Each hop is a separate load whose receiver judges the response head and leaves behind
 * either a validated next target or an accepted body. Errors found while a transfer runs are
 * stored in the state shared by the hops and rethrown once the load has returned, so the order of
 * the tests after a load decides which outcome wins.
 */
#include "PelloraKit/Extraction/HttpPageFetcher.h"

#include "PelloraKit/Diagnostics/TechnicalFailure.h"
#include "PelloraKit/Extraction/PageFetchError.h"
#include "PelloraKit/Extraction/PageTextDecoding.h"
#include "PelloraKit/Extraction/SocialAppRedirectRecoveryRule.h"
#include "PelloraKit/Library/AppContentLanguage.h"
#include "PelloraKit/Library/KitLocalization.h"
#include "PelloraShareCore/Links/UrlComponents.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/ExceptionMatch.h"
#include "platform/foundation/RunBlocking.h"
#include "platform/foundation/SystemMonotonicClock.h"
#include "platform/network/PeerNotAllowedError.h"
#include "platform/network/PublicAddressPolicy.h"
#include "platform/network/SystemHostAddressResolver.h"
#include "platform/network/UrlLoadingSession.h"

#include <QUrl>
#include <algorithm>

namespace pellora {

namespace {

// A redirect to a scheme other than http and https; handled by the attempt loop, never thrown out
// of fetch().
class UnsupportedPageRedirect final : public Error {
public:
    UnsupportedPageRedirect(QString sourceURL, QString destinationURL)
        : sourceURL(std::move(sourceURL)), destinationURL(std::move(destinationURL))
    {}
    QString typeName() const override { return QStringLiteral("UnsupportedPageRedirect"); }
    QString caseName() const override { return {}; }

    QString sourceURL;
    QString destinationURL;
};

bool isRedirectStatus(int status)
{
    // Other 3xx codes, such as 300 and 304, count as final responses even with a Location, and
    // then fail the 2xx check in response().
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A Location against the URL that sent it; absent when it makes no URL.
std::optional<QString> resolveLocation(const QByteArray& location, const QString& base)
{
    const QString text = QString::fromUtf8(location).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const QUrl reference(text, QUrl::TolerantMode);
    if (!reference.isValid())
        return std::nullopt;
    // A relative reference takes its missing parts from the sender: "/b" received from the path
    // "/x/y" keeps the scheme and host and becomes the path "/b".
    const QUrl resolved = QUrl(base, QUrl::StrictMode).resolved(reference);
    if (!resolved.isValid() || resolved.scheme().isEmpty())
        return std::nullopt;
    return resolved.toString(QUrl::FullyEncoded);
}

// What one attempt gathers across its hops. Used on the fetch's thread only.
struct Attempt {
    // The three references point to the fetcher's member, fetch()'s local and performAttempt()'s
    // parameter, which all outlive the attempt.
    const PageTargetValidator& validator;
    FetchMetrics& metrics;
    const std::stop_token& fetchStop;
    std::exception_ptr primaryError{};
    QByteArray body{};
    // Set only after the address, status, type and declared length have passed, so
    // performAttempt() reads its absence as having no usable response.
    std::optional<QString> effectiveURL{};
    std::optional<QString> headerCharset{};
    // Counts this attempt alone and enforces the limit, while the redirect count in the metrics
    // runs on across attempts.
    int redirectsFollowed = 0;

    // The first error of an attempt wins over every later one.
    void record(std::exception_ptr error)
    {
        if (!primaryError)
            primaryError = std::move(error);
    }
    template <typename E>
    void record(E error)
    {
        // make_exception_ptr yields an exception_ptr, for which overload resolution prefers the
        // non-template record(), so this does not call itself.
        record(std::make_exception_ptr(std::move(error)));
    }
    // A check that was stopped because its transfer ended (not because the fetch was cancelled) has
    // nothing to say: the transfer's own outcome counts.
    void recordCheckFailure(std::exception_ptr error)
    {
        if (isCancellation(error) && !fetchStop.stop_requested())
            return;
        record(std::move(error));
    }
};

// The checks of one hop: a proposed redirect, or the response whose body is wanted.
class HopReceiver final : public UrlTransferReceiver {
public:
    HopReceiver(Attempt& attempt, QString url) : attempt_(attempt), url_(std::move(url)) {}

    // False from redirect() lets the 3xx fall through to response(), which fills in the metrics
    // and fails on the status. That later failure does not hide the real cause: on a sixth
    // redirect tooManyRedirects is recorded first, and the httpStatus error for the 302 is then
    // dropped by record(). A redirect status without a Location takes the same path and ends as
    // httpStatus.
    QCoro::Task<bool> acceptHead(const UrlResponseHead& head, std::stop_token transferStop) override
    {
        if (isRedirectStatus(head.status)) {
            if (auto location = head.field("Location")) {
                auto redirecting = redirect(std::move(*location), transferStop);
                if (co_await std::move(redirecting))
                    co_return false;
            }
        }
        auto checking = response(head, transferStop);
        co_return co_await std::move(checking);
    }

    bool receive(QByteArrayView chunk) override
    {
        const qint64 held = attempt_.body.size();
        // A chunk that would cross the limit is dropped whole: with 8,388,600 bytes held, 16 more
        // make 8,388,616, over the 8,388,608 allowed, and the error carries that sum. The metrics
        // below still count the refused chunk.
        const bool fits = held + chunk.size() <= HttpPageFetcher::maximumResponseBytes;
        if (fits)
            attempt_.body.append(chunk.data(), chunk.size());
        else
            attempt_.record(
                PageFetchError::responseTooLarge(HttpPageFetcher::maximumResponseBytes, held + chunk.size()));
        attempt_.metrics.receivedBytes = attempt_.metrics.receivedBytes.value_or(0) + chunk.size();
        return fits;
    }

    // The validated target of a followed redirect.
    const std::optional<ValidatedPageTarget>& nextTarget() const { return nextTarget_; }

private:
    // True when the redirect decided the hop (followed, or refused with the transfer cancelled);
    // false when the 3xx stays the final response.
    QCoro::Task<bool> redirect(QByteArray location, std::stop_token transferStop)
    {
        const auto target = resolveLocation(location, url_);
        if (!target) {
            attempt_.record(PageFetchError(PageFetchError::Case::invalidURL));
            co_return false;
        }
        const auto parsed = UrlComponents::parse(*target);
        const QString scheme = parsed && parsed->scheme ? parsed->scheme->toLower() : QString();
        // An http target passes this test and is left to the validator to judge. Any other scheme
        // ends the hop with no next target, and fetchWithRecovery() then asks its rules about it.
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
            attempt_.record(UnsupportedPageRedirect(url_, *target));
            co_return true;
        }
        // Tested after the scheme, so an app redirect that arrives when five redirects have been
        // followed can still lead to a recovery attempt.
        if (attempt_.redirectsFollowed >= HttpPageFetcher::maximumRedirects) {
            attempt_.record(PageFetchError::tooManyRedirects(HttpPageFetcher::maximumRedirects));
            co_return false;
        }
        try {
            // The lookup runs under the transfer's token so that it stops when the transfer does.
            // The fetch's token is tested separately, before and after, because only that one
            // means the caller gave up.
            checkCancellation(attempt_.fetchStop);
            auto validating = attempt_.validator.validate(*target, transferStop);
            ValidatedPageTarget next = co_await std::move(validating);
            checkCancellation(attempt_.fetchStop);
            ++attempt_.redirectsFollowed;
            attempt_.metrics.redirectCount = attempt_.metrics.redirectCount.value_or(0) + 1;
            // Assigned last, so a target whose validation failed or was cancelled is never seen by
            // performAttempt().
            nextTarget_ = std::move(next);
        } catch (...) {
            attempt_.recordCheckFailure(std::current_exception());
        }
        // True even after a failed check, since the 3xx must not then be judged as a page. If the
        // check was merely stopped with its transfer, nothing is recorded and the transport error,
        // or invalidResponse, becomes the outcome.
        co_return true;
    }

    QCoro::Task<bool> response(const UrlResponseHead& head, std::stop_token transferStop)
    {
        const auto mimeType = head.mimeType();
        // Filled in before the checks so that a refused response still reports its status, type
        // and URL in the failure event.
        attempt_.metrics.httpStatus = head.status;
        attempt_.metrics.mimeType = mimeType.value_or(QString());
        attempt_.metrics.finalURL = url_;
        try {
            checkCancellation(attempt_.fetchStop);
            auto validating = attempt_.validator.validate(url_, transferStop);
            const ValidatedPageTarget confirmed = co_await std::move(validating);
            checkCancellation(attempt_.fetchStop);
            // The status comes before the type: a 403 with a JSON body has to surface as
            // httpStatus, or fetchWithRecovery() would not try the desktop identity.
            if (head.status < 200 || head.status > 299)
                throw PageFetchError::httpStatus(head.status);
            if (!mimeType
                || (*mimeType != QLatin1String("text/html") && *mimeType != QLatin1String("application/xhtml+xml")))
                throw PageFetchError::unsupportedMIMEType(mimeType);
            // Refuses an oversized page before its body is read. When no length is declared, or
            // the declared one is too small, receive() still enforces the limit.
            if (const auto declared = head.declaredLength();
                declared && *declared > HttpPageFetcher::maximumResponseBytes)
                throw PageFetchError::responseTooLarge(HttpPageFetcher::maximumResponseBytes, *declared);
            attempt_.effectiveURL = confirmed.url;
            attempt_.headerCharset = head.charset();
            // A declared length is usually right: one allocation instead of a doubling series.
            attempt_.body.reserve(qsizetype(head.declaredLength().value_or(64 * 1024)));
            co_return true;
        } catch (...) {
            attempt_.recordCheckFailure(std::current_exception());
        }
        co_return false;
    }

    Attempt& attempt_;
    QString url_;
    std::optional<ValidatedPageTarget> nextTarget_;
};

}  // namespace

HttpPageFetcher::Configuration HttpPageFetcher::Configuration::standard(
    std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics)
{
    return Configuration{
        .diagnostics = std::move(diagnostics),
        .resolver = std::make_shared<SystemHostAddressResolver>(),
        .resolutionTiming = std::make_shared<DurationHostAddressResolutionTiming>(resolutionTimeout),
        .addressPolicy = PublicAddressPolicy::shared(),
        .recoveryRules = defaultRecoveryRules(),
        .clock = &SystemMonotonicClock::continuous(),
    };
}

HttpPageFetcher::HttpPageFetcher(std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics)
    : HttpPageFetcher(Configuration::standard(std::move(diagnostics)))
{}

HttpPageFetcher::HttpPageFetcher(Configuration configuration)
    : configuration_(std::move(configuration)),
      validator_(configuration_.resolver, configuration_.resolutionTiming, configuration_.addressPolicy)
{
    // Null is replaced here so that fetch() can record, and performAttempt() can dereference the
    // clock, without testing either pointer.
    if (!configuration_.diagnostics)
        configuration_.diagnostics = std::make_shared<NoopProcessingDiagnosticsRecorder>();
    if (!configuration_.clock)
        configuration_.clock = &SystemMonotonicClock::continuous();
}

std::vector<std::shared_ptr<const PageFetchRecoveryRule>> HttpPageFetcher::defaultRecoveryRules()
{
    return {std::make_shared<const SocialAppRedirectRecoveryRule>(SocialAppRedirectRecoveryRule::builtIn())};
}

QByteArray HttpPageFetcher::userAgent(PageFetchUserAgentProfile profile)
{
    return profile == PageFetchUserAgentProfile::mobile
        ? QByteArray("Mozilla/5.0 (iPhone; CPU iPhone OS 26_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
                     "Gecko) Version/26.0 Mobile/15E148 Safari/604.1")
        : QByteArray("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
                     "Version/26.0 Safari/605.1.15");
}

std::vector<std::pair<QByteArray, QByteArray>> HttpPageFetcher::requestHeaders(PageFetchUserAgentProfile profile) const
{
    // Looked up for every attempt, so a changed language preference takes effect on the next
    // request without rebuilding the fetcher.
    const auto provider
        = configuration_.localeProvider ? configuration_.localeProvider : KitLocalization::localeProvider();
    const AppContentLanguage language = ContentLanguage::fromPreferredLanguages(provider->preferredLanguages());
    // Only User-Agent depends on the profile. The Sec-Fetch values describe a top-level navigation
    // started by the user.
    return {
        {"User-Agent", userAgent(profile)},
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
        {"Accept-Language", ContentLanguage::acceptLanguageValue(language).toLatin1()},
        {"Sec-Fetch-Dest", "document"},
        {"Sec-Fetch-Mode", "navigate"},
        {"Sec-Fetch-Site", "none"},
        {"Sec-Fetch-User", "?1"},
    };
}

// The outcome is kept in a local instead of being handled inside the catch block, so that
// cancellation is tested once, ahead of both success and failure. A page that finished just as the
// stop was requested is therefore discarded.
QCoro::Task<FetchedPage> HttpPageFetcher::fetch(QString url, ProcessingDiagnosticsContext context, std::stop_token stop)
{
    FetchMetrics metrics;
    std::exception_ptr failure;
    std::optional<FetchedPage> page;
    try {
        auto fetching = fetchWithRecovery(std::move(url), metrics, stop);
        page = co_await std::move(fetching);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cancellation beats every other outcome and is never recorded.
    if (stop.stop_requested())
        throw CancellationError();
    if (failure) {
        // A CancellationError can also arrive without this fetch's token being stopped; it is
        // passed on without an event. The empty handler lets every other failure go on to be
        // recorded and then rethrown with its own type.
        try {
            std::rethrow_exception(failure);
        } catch (const CancellationError&) {
            throw CancellationError();
        } catch (...) {}
        configuration_.diagnostics->record(
            ProcessingDiagnosticsEvent::fetchFailed(TechnicalFailure::from(failure), metrics), context);
        std::rethrow_exception(failure);
    }
    // Replaces the hop's URL, set by response(), with the one that the second validation returned.
    metrics.finalURL = page->effectiveURL;
    configuration_.diagnostics->record(ProcessingDiagnosticsEvent::fetchCompleted(metrics), context);
    co_return std::move(*page);
}

// Every attempt starts again from the original URL, not from the hop that failed. A profile is
// used at most once, which bounds the loop: a mobile 403 leads to a desktop attempt, and a desktop
// 403 is thrown to the caller as it is. The metrics are shared, so byte and redirect counts add up
// over attempts while status, type and URL are overwritten.
QCoro::Task<FetchedPage> HttpPageFetcher::fetchWithRecovery(QString url, FetchMetrics& metrics,
                                                            std::stop_token stop) const
{
    std::vector<PageFetchUserAgentProfile> attempted{PageFetchUserAgentProfile::mobile};
    PageFetchUserAgentProfile profile = PageFetchUserAgentProfile::mobile;
    const auto wasAttempted = [&](PageFetchUserAgentProfile candidate) {
        return std::find(attempted.begin(), attempted.end(), candidate) != attempted.end();
    };
    for (;;) {
        std::optional<PageFetchUserAgentProfile> next;
        try {
            auto attempt = performAttempt(url, profile, metrics, stop);
            co_return co_await std::move(attempt);
        } catch (const UnsupportedPageRedirect& redirect) {
            const PageFetchRecoveryContext context{url, redirect.sourceURL, redirect.destinationURL, profile};
            // Rules are asked in order and the first one that names a profile decides.
            for (const auto& rule : configuration_.recoveryRules) {
                if ((next = rule->recoveryProfile(context)))
                    break;
            }
            // The redirect type is private to this file, so it is turned into invalidURL here. A
            // throw from this handler is not caught by the PageFetchError handler beside it and
            // leaves the loop.
            if (!next || wasAttempted(*next))
                throw PageFetchError(PageFetchError::Case::invalidURL);
        } catch (const PageFetchError& error) {
            const auto& retry = desktopRetryStatusCodes;
            if (error.errorCase() != PageFetchError::Case::httpStatus || profile != PageFetchUserAgentProfile::mobile
                || std::find(retry.begin(), retry.end(), error.status()) == retry.end())
                throw;
            if (wasAttempted(PageFetchUserAgentProfile::desktop))
                throw PageFetchError(PageFetchError::Case::invalidURL);
            next = PageFetchUserAgentProfile::desktop;
        }
        // Reached only with a profile chosen, since each handler above either throws or sets one.
        attempted.push_back(*next);
        profile = *next;
    }
}

QCoro::Task<FetchedPage> HttpPageFetcher::performAttempt(QString url, PageFetchUserAgentProfile profile,
                                                         FetchMetrics& metrics, std::stop_token stop) const
{
    checkCancellation(stop);
    auto validating = validator_.validate(url, stop);
    ValidatedPageTarget target = co_await std::move(validating);
    checkCancellation(stop);

    // The attempt state and the session live outside the loop because the redirect limit, the
    // first error and the overall time limit span all hops.
    Attempt attempt{validator_, metrics, stop};
    UrlLoadingSession session(configuration_.limits, configuration_.loadingOptions, *configuration_.clock);
    const auto headers = requestHeaders(profile);
    for (;;) {
        // A new receiver for each hop starts without a next target, so an earlier redirect cannot
        // be followed twice.
        HopReceiver receiver(attempt, target.url);
        std::exception_ptr transportError;
        try {
            auto loading = session.load(
                UrlRequest{target.url.toUtf8(), headers, target.pins(), configuration_.addressPolicy}, receiver, stop);
            co_await std::move(loading);
        } catch (const PeerNotAllowedError&) {
            // Goes through record(), so an error that the receiver noted earlier in the attempt
            // still wins.
            attempt.record(PageFetchError(PageFetchError::Case::addressNotPublic));
        } catch (...) {
            // Held back because it counts only when neither a recorded error nor a next target
            // accounts for the end of the transfer.
            transportError = std::current_exception();
        }
        // The order from here on is the precedence of outcomes: cancellation, the first recorded
        // error, a redirect to follow, a transport error, a missing response, and only then the
        // page.
        checkCancellation(stop);
        if (attempt.primaryError) {
            try {
                std::rethrow_exception(attempt.primaryError);
            } catch (const CancellationError&) {
                throw CancellationError();
            }
        }
        if (receiver.nextTarget()) {
            target = *receiver.nextTarget();
            continue;
        }
        if (transportError)
            std::rethrow_exception(transportError);
        if (!attempt.effectiveURL)
            throw PageFetchError(PageFetchError::Case::invalidResponse);
        // The job owns its body and charset through the captures, so it does not reach into this
        // coroutine's frame from the pool thread.
        auto decoding
            = runBlocking([body = std::move(attempt.body),
                           charset = attempt.headerCharset] { return PageTextDecoding::decode(body, charset); },
                          stop);
        QString html = co_await std::move(decoding);
        co_return FetchedPage{std::move(html), *attempt.effectiveURL};
    }
}

}  // namespace pellora
