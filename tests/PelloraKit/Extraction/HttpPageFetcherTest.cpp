/*
 * Runs HttpPageFetcher over real TLS connections to a local test server, while a fake resolver
 * maps invented host names to loopback addresses. A typical test sets the server's handler,
 * fetches a URL through the blocking helpers, then compares the page or the error with what the
 * server, the resolver and the diagnostics recorder saw. Those three keep adding to their records
 * within a test, so loops must clear what they count before each case. Tests that need other
 * settings change a copy of the standard configuration and pass it to the helper.
 */
#include "PelloraKit/Extraction/HttpPageFetcher.h"
#include "PelloraKit/Extraction/PageFetchError.h"
#include "PelloraKit/Extraction/SocialAppRedirectRecoveryRule.h"
#include "platform/foundation/BlockingWait.h"
#include "platform/foundation/ManualMonotonicClock.h"
#include "platform/network/TransportError.h"
#include "tests/fixtures/PelloraKit/PageFetchFixtures.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/LoopbackAddressPolicy.h"

#include <gtest/gtest.h>

#include <QTimer>

namespace pellora {
namespace {

using test::HttpsTestServer;
using test::HttpTestRequest;
using test::HttpTestResponse;
using test::ip;
using Event = ProcessingDiagnosticsEvent;

// One fixed id serves all fetches made through the helper, so onlyFailure can check that an event
// carries the context the fetch was given.
const QUuid bookmark = QUuid::fromString(QStringLiteral("{6F1A2B3C-0000-4000-8000-000000000001}"));

// GoogleTest builds a new fixture object for each test, so records and handlers never pass from
// one test to the next. The fetchers a test creates use the fixture's clock, resolver and
// recorder.
class HttpPageFetcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion here ends SetUp and keeps the test body from running without a
        // server.
        ASSERT_TRUE(server.listen());
        for (const char* host : {"a.test", "b.test", "c.test", "fake-only.test", "social.test", "slow.test"})
            resolver->answers[QString::fromLatin1(host)] = {ip("127.0.0.1")};
        // The second loopback address stands for a refused one: the tests expect addressNotPublic
        // for it and count connections to it separately. A name with no entry, such as
        // unknown.test, fails to resolve.
        resolver->answers[QStringLiteral("private.test")] = {ip("127.0.0.2")};
    }
    // TearDown runs before the fixture's members are destroyed, so work still queued can finish
    // while the server and clock exist.
    void TearDown() override { test::drainEvents(); }

    // Each call builds a new Configuration, so a test may change its copy freely. The resolver and
    // recorder inside are shared with the fixture, which is how a test reads what its fetcher did.
    // The clock is handed over by address, so no fetcher may outlive the fixture. The idle limit
    // of two seconds is the shortest of the three loading limits and keeps the test of a silent
    // server brief.
    HttpPageFetcher::Configuration configuration()
    {
        return HttpPageFetcher::Configuration{
            .diagnostics = diagnostics,
            .resolver = resolver,
            .resolutionTiming = std::make_shared<DurationHostAddressResolutionTiming>(std::chrono::seconds(5), clock),
            .addressPolicy = std::make_shared<test::LoopbackAddressPolicy>(),
            .recoveryRules = {std::make_shared<SocialAppRedirectRecoveryRule>(
                SocialNetworkHosts{QStringLiteral("social.test"), QStringLiteral("redirect.social.test")})},
            .localeProvider = std::make_shared<FixedLocaleProvider>(Locale::fromIdentifier(QStringLiteral("ja_JP")),
                                                                    QStringList{QStringLiteral("ja-JP")}),
            .limits = UrlLoadingLimits{.connectTimeout = std::chrono::milliseconds(10000),
                                       .idleTimeout = std::chrono::seconds(2),
                                       .sessionDeadline = std::chrono::milliseconds(20'000)},
            .loadingOptions = UrlLoadingOptions{.caBundlePath = test::testCaBundlePath()},
            .clock = &clock,
        };
    }

    // Runs one fetch to its end. The fetcher is a local object, so the wait has to finish before
    // the function returns; otherwise the task would outlive the fetcher it runs on. A custom
    // configuration is taken by value, so a test can pass the same one several times.
    FetchedPage fetch(const QByteArray& url, std::stop_token stop = {},
                      std::optional<HttpPageFetcher::Configuration> custom = std::nullopt)
    {
        HttpPageFetcher fetcher(custom ? std::move(*custom) : configuration());
        auto task = fetcher.fetch(QString::fromUtf8(url), ProcessingDiagnosticsContext::bookmark(bookmark), stop);
        return blockingWait(std::move(task));
    }

    // The error a fetch throws, as the exception it is.
    std::exception_ptr fetchError(const QByteArray& url, std::stop_token stop = {},
                                  std::optional<HttpPageFetcher::Configuration> custom = std::nullopt)
    {
        try {
            fetch(url, stop, std::move(custom));
        } catch (...) {
            // The pointer keeps the exception's own type, so callers can rethrow it and catch
            // exactly the type they expect.
            return std::current_exception();
        }
        ADD_FAILURE() << "the fetch of " << url.constData() << " succeeded";
        return nullptr;
    }

    // Narrows the error to a PageFetchError. Another exception type is reported as a test failure
    // and gives nullopt, which equals no expected error, so the caller's comparison fails too.
    std::optional<PageFetchError> pageFetchError(const QByteArray& url)
    {
        try {
            std::rethrow_exception(fetchError(url));
        } catch (const PageFetchError& error) {
            return error;
        } catch (const std::exception& other) {
            ADD_FAILURE() << "not a PageFetchError: " << other.what();
        }
        return std::nullopt;
    }

    // Demands exactly one recorded event, so a test with several fetches must clear the events
    // first. The result is null if the count is wrong or if the event is not a FetchFailed. It
    // points into the recorder's list and is valid only until that list changes.
    const Event::FetchFailed* onlyFailure()
    {
        EXPECT_EQ(diagnostics->events.size(), 1u);
        if (diagnostics->events.size() != 1)
            return nullptr;
        EXPECT_EQ(diagnostics->events[0].second, ProcessingDiagnosticsContext::bookmark(bookmark));
        return std::get_if<Event::FetchFailed>(&diagnostics->events[0].first.payload);
    }

    QByteArray url(const char* host, const char* path) const { return server.url(host, path); }

    HttpsTestServer server;
    // No test moves this clock, so limits measured on it do not run out by themselves.
    ManualMonotonicClock clock;
    std::shared_ptr<test::FakeHostAddressResolver> resolver = std::make_shared<test::FakeHostAddressResolver>();
    std::shared_ptr<test::RecordingDiagnostics> diagnostics = std::make_shared<test::RecordingDiagnostics>();
};

TEST_F(HttpPageFetcherTest, FetchesHttpOverHttpsAsAMobileBrowser)
{
    server.setHandler([](const HttpTestRequest&) { return HttpTestResponse::html("<p>Hello</p>"); });
    // The address has the http scheme, a capitalised host, the server's port and a fragment. The
    // fetch must switch to https on the same port and lower the host's case. The fragment stays in
    // effectiveURL but is not sent, as the request target below shows.
    const QByteArray http = "http://A.Test:" + QByteArray::number(server.port()) + "/page?q=1#top";
    const FetchedPage page = fetch(http);
    EXPECT_EQ(page.html, QStringLiteral("<p>Hello</p>"));
    EXPECT_EQ(page.effectiveURL, QString::fromUtf8(url("a.test", "/page?q=1#top")));

    ASSERT_EQ(server.requests().size(), 1u);
    const HttpTestRequest& request = server.requests()[0];
    EXPECT_EQ(request.target, QByteArray("/page?q=1"));
    EXPECT_EQ(request.header("User-Agent"), HttpPageFetcher::userAgent(PageFetchUserAgentProfile::mobile));
    EXPECT_EQ(request.header("Accept"), QByteArray("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"));
    // The preferred language ja-JP is sent without its region, and English follows at a lower
    // weight.
    EXPECT_EQ(request.header("Accept-Language"), QByteArray("ja,en;q=0.8"));
    EXPECT_EQ(request.header("Sec-Fetch-Dest"), QByteArray("document"));
    EXPECT_EQ(request.header("Sec-Fetch-Mode"), QByteArray("navigate"));
    EXPECT_EQ(request.header("Sec-Fetch-Site"), QByteArray("none"));
    EXPECT_EQ(request.header("Sec-Fetch-User"), QByteArray("?1"));
    EXPECT_FALSE(request.header("Cookie"));

    ASSERT_EQ(diagnostics->events.size(), 1u);
    const auto* completed = std::get_if<Event::FetchCompleted>(&diagnostics->events[0].first.payload);
    ASSERT_TRUE(completed);
    // The body "<p>Hello</p>" has 3 + 5 + 4 = 12 bytes.
    EXPECT_EQ(completed->metrics,
              (FetchMetrics{.finalURL = page.effectiveURL,
                            .httpStatus = 200,
                            .mimeType = QStringLiteral("text/html"),
                            .receivedBytes = 12}));
    // The initial check and the response's check each looked the name up (the pins made curl need none).
    EXPECT_EQ(resolver->lookups, (std::vector<QString>{QStringLiteral("a.test"), QStringLiteral("a.test")}));
}

TEST_F(HttpPageFetcherTest, NameKnownOnlyToTheResolverIsFetchedThroughItsPin)
{
    // No handler is set, so the server gives its default page. The .test domain is reserved and
    // has no public DNS entries, so the connection depends on the address from the fake resolver.
    const FetchedPage page = fetch(url("fake-only.test", "/"));
    EXPECT_EQ(page.html, QStringLiteral("<p>ok</p>"));
    // The pin changes only where the connection goes; the request still names the original host
    // and port.
    EXPECT_EQ(server.requests().at(0).host(), "fake-only.test:" + QByteArray::number(server.port()));
}

TEST_F(HttpPageFetcherTest, FollowsFiveRedirectsAndRefusesTheSixth)
{
    server.setHandler([](const HttpTestRequest& request) {
        const int step = request.target.mid(3).toInt();  // "/r/<n>"
        if (request.target.startsWith("/r/") && step < 6) {
            // relative, absolute and scheme-relative forms, across hosts
            const QByteArray next = "/r/" + QByteArray::number(step + 1);
            // The step number selects the form of the Location header. From /r/1 the path is
            // b.test/r/2, c.test/r/3, the relative /r/4 on c.test, b.test/r/5 and c.test/r/6. That
            // is five redirects ending on c.test.
            if (step % 3 == 0)
                return HttpTestResponse::redirect(302, next);
            if (step % 3 == 1)
                return HttpTestResponse::redirect(301, "https://b.test:" + request.host().split(':').last() + next);
            return HttpTestResponse::redirect(308, "//c.test:" + request.host().split(':').last() + next);
        }
        return HttpTestResponse::html("<p>end</p>");
    });
    const FetchedPage page = fetch(url("a.test", "/r/1"));
    EXPECT_EQ(page.effectiveURL, QString::fromUtf8(url("c.test", "/r/6")));
    EXPECT_EQ(std::get<Event::FetchCompleted>(diagnostics->events.at(0).first.payload).metrics.redirectCount, 5);

    // The event of the successful fetch must go first, because onlyFailure accepts a single event.
    diagnostics->events.clear();
    // Starting one step earlier adds one redirect: /r/0 to /r/4 use up the five allowed, and the
    // answer of /r/5 is one too many.
    const auto error = pageFetchError(url("a.test", "/r/0"));
    EXPECT_EQ(error, PageFetchError::tooManyRedirects(5));
    const auto* failed = onlyFailure();
    ASSERT_TRUE(failed && failed->partial);
    EXPECT_EQ(failed->partial->redirectCount, 5);
    EXPECT_EQ(failed->partial->httpStatus, 308);  // the sixth 3xx (from /r/5) arrived as the final response
    EXPECT_EQ(failed->failure.typeName, QStringLiteral("PageFetchError"));
    EXPECT_EQ(failed->failure.caseName, QStringLiteral("tooManyRedirects"));
}

TEST_F(HttpPageFetcherTest, MobileRefusalsAreRetriedOnceAsDesktop)
{
    struct Case {
        int mobileStatus;
        int desktopStatus;
        std::optional<int> expectedStatus;
        std::size_t expectedRequests;
    };
    // Statuses 429, 403 and 503 lead to a second request as desktop, while 404 and 500 are final
    // at once. After a retry the second answer decides: 503 then 404 reports 404, and a second 429
    // is not tried again. An empty expectedStatus means the fetch succeeds.
    const std::vector<Case> cases{
        {429, 429, 429, 2}, {403, 200, std::nullopt, 2}, {503, 404, 404, 2}, {404, 200, 404, 1}, {500, 200, 500, 1},
    };
    const QByteArray desktop = HttpPageFetcher::userAgent(PageFetchUserAgentProfile::desktop);
    for (const Case& c : cases) {
        // Requests are counted per case, so those of the previous case must be removed.
        server.clearRecords();
        server.setHandler([&](const HttpTestRequest& request) {
            auto response = HttpTestResponse::html("<p>page</p>");
            // The answer depends only on the User-Agent header, so the status shows which profile
            // made the request.
            response.status = request.header("User-Agent") == desktop ? c.desktopStatus : c.mobileStatus;
            return response;
        });
        if (c.expectedStatus) {
            EXPECT_EQ(pageFetchError(url("a.test", "/")), PageFetchError::httpStatus(*c.expectedStatus))
                << c.mobileStatus;
        } else {
            EXPECT_EQ(fetch(url("a.test", "/")).html, QStringLiteral("<p>page</p>"));
        }
        EXPECT_EQ(server.requests().size(), c.expectedRequests) << c.mobileStatus;
        if (c.expectedRequests == 2) {
            EXPECT_EQ(server.requests()[1].header("User-Agent"), desktop);
        }
    }
}

TEST_F(HttpPageFetcherTest, BodyLimit)
{
    const qint64 limit = HttpPageFetcher::maximumResponseBytes;
    // The two tags take 3 + 4 = 7 bytes, so the filler is seven short of the limit.
    const QByteArray exact = "<p>" + QByteArray(limit - 7, 'a') + "</p>";
    ASSERT_EQ(exact.size(), limit);
    struct Case {
        const char* label;
        QByteArray body;
        bool chunked;
        std::optional<PageFetchError> expected;
        qint64 receivedBytes;
    };
    // A body of exactly the limit passes, and one more byte fails. When streamed, the excess is
    // noticed only on arrival, so limit + 1 bytes are counted. When the length is declared, the
    // fetch is refused before any body byte counts, although the error still names limit + 1.
    const std::vector<Case> cases{
        {"exactly the limit, declared", exact, false, std::nullopt, limit},
        {"exactly the limit, streamed", exact, true, std::nullopt, limit},
        {"one more, streamed", exact + "x", true, PageFetchError::responseTooLarge(limit, limit + 1), limit + 1},
        {"one more, declared", exact + "x", false, PageFetchError::responseTooLarge(limit, limit + 1), 0},
    };
    for (const Case& c : cases) {
        diagnostics->events.clear();
        server.setHandler([&](const HttpTestRequest&) {
            auto response = HttpTestResponse::html(c.body);
            response.chunked = c.chunked;
            // Chunks of 65537 bytes are one larger than 64 KiB, so their ends do not fall on 64
            // KiB boundaries.
            response.chunkSize = 64 * 1024 + 1;
            return response;
        });
        if (c.expected) {
            EXPECT_EQ(pageFetchError(url("a.test", "/")), *c.expected) << c.label;
            const auto* failed = onlyFailure();
            ASSERT_TRUE(failed && failed->partial) << c.label;
            // An absent byte count and a count of zero are both accepted for the declared case.
            EXPECT_EQ(failed->partial->receivedBytes.value_or(0), c.receivedBytes) << c.label;
        } else {
            // The body is plain ASCII, so the number of UTF-16 units in the page equals the number
            // of bytes received.
            EXPECT_EQ(fetch(url("a.test", "/")).html.size(), limit) << c.label;
            EXPECT_EQ(std::get<Event::FetchCompleted>(diagnostics->events.at(0).first.payload).metrics.receivedBytes,
                      c.receivedBytes);
        }
    }
}

TEST_F(HttpPageFetcherTest, ContentTypes)
{
    const QByteArray shiftJis = QByteArray::fromHex("3c703e93fa967b8cea3c2f703e");  // "<p>日本語</p>"
    struct Case {
        std::optional<QByteArray> contentType;
        QByteArray body;
        std::optional<PageFetchError> expected;
        QString text;
    };
    // A missing type is refused rather than guessed from the body. Letter case, spaces around the
    // type and quotes around the charset make no difference. A body of whitespace counts as empty.
    // The last row names no charset, and its first two bytes can never occur in UTF-8.
    const std::vector<Case> cases{
        {std::nullopt, "<p>x</p>", PageFetchError::unsupportedMIMEType(std::nullopt), {}},
        {"application/json", "{}", PageFetchError::unsupportedMIMEType(QStringLiteral("application/json")), {}},
        {"TEXT/HTML; charset=Shift_JIS", shiftJis, std::nullopt, QStringLiteral("<p>日本語</p>")},
        {" application/XHTML+xml ;charset=\"shift_jis\"", shiftJis, std::nullopt, QStringLiteral("<p>日本語</p>")},
        {"text/html", "  \r\n ", PageFetchError(PageFetchError::Case::emptyBody), {}},
        {"text/html", QByteArray("\xff\xfe<p>", 5), PageFetchError(PageFetchError::Case::decodingFailed), {}},
    };
    for (const Case& c : cases) {
        server.setHandler([&](const HttpTestRequest&) {
            HttpTestResponse response;
            response.body = c.body;
            // The header is left out entirely for the first row, which is not the same as sending
            // it empty.
            if (c.contentType)
                response.headers.emplace_back("Content-Type", *c.contentType);
            return response;
        });
        if (c.expected)
            EXPECT_EQ(pageFetchError(url("a.test", "/")), *c.expected) << c.contentType.value_or("none").constData();
        else
            EXPECT_EQ(fetch(url("a.test", "/")).html, c.text);
    }
}

TEST_F(HttpPageFetcherTest, RedirectToAPrivateAddressIsRefusedBeforeAnyConnection)
{
    // The first host passes the address check and only the redirect target fails it, so the check
    // has to be repeated for every hop.
    server.setHandler(
        [&](const HttpTestRequest&) { return HttpTestResponse::redirect(302, url("private.test", "/")); });
    EXPECT_EQ(pageFetchError(url("a.test", "/")), PageFetchError(PageFetchError::Case::addressNotPublic));
    // The server counts connections per address, so zero here shows that the refusal came before a
    // connection and not merely before a request.
    EXPECT_EQ(server.connectionCount(QHostAddress(QStringLiteral("127.0.0.2"))), 0);
    EXPECT_EQ(server.requests().size(), 1u);
    const auto* failed = onlyFailure();
    ASSERT_TRUE(failed && failed->partial);
    EXPECT_FALSE(failed->partial->httpStatus);  // the 302 was a redirect, not a response
    // The refused hop was not followed, so it does not count as a redirect either.
    EXPECT_FALSE(failed->partial->redirectCount);
}

TEST_F(HttpPageFetcherTest, RefusalsBeforeAnyResponseCarryEmptyMetrics)
{
    const std::vector<std::pair<QByteArray, PageFetchError::Case>> cases{
        {"ftp://a.test/", PageFetchError::Case::invalidURL},
        {"https://localhost/", PageFetchError::Case::addressNotPublic},
        {"https://10.1.2.3/", PageFetchError::Case::addressNotPublic},
        {"https://unknown.test/", PageFetchError::Case::dnsResolutionFailed},
    };
    for (const auto& [address, expected] : cases) {
        diagnostics->events.clear();
        EXPECT_EQ(pageFetchError(address), PageFetchError(expected)) << address.constData();
        const auto* failed = onlyFailure();
        ASSERT_TRUE(failed && failed->partial);
        // The metrics object is present even though nothing was received, but all its fields keep
        // their default values.
        EXPECT_EQ(*failed->partial, FetchMetrics{});
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpPageFetcherTest, AppRedirectOfAStatusPageIsRetriedAsDesktop)
{
    const QByteArray desktop = HttpPageFetcher::userAgent(PageFetchUserAgentProfile::desktop);
    auto custom = configuration();
    // The status page has no port: it is served through the test server's port by a connect-to.
    custom.loadingOptions.connectTo = {"social.test:443:127.0.0.1:" + QByteArray::number(server.port())};
    // The handler captures this flag by reference, so changing it later alters the answers without
    // setting a new handler.
    bool desktopAlsoRedirects = false;
    server.setHandler([&](const HttpTestRequest& request) {
        if (request.header("User-Agent") == desktop && !desktopAlsoRedirects)
            return HttpTestResponse::html("<p>status</p>");
        // The target has a scheme that cannot be fetched as a page. For a status page on
        // social.test this leads to a second request as desktop instead of an immediate error.
        return HttpTestResponse::redirect(302, "x-safari-https://redirect.social.test" + request.target);
    });
    EXPECT_EQ(fetch("https://social.test/someone/status/12345", {}, custom).html, QStringLiteral("<p>status</p>"));
    EXPECT_EQ(server.requests().size(), 2u);

    desktopAlsoRedirects = true;
    EXPECT_EQ(fetchError("https://social.test/someone/status/12345", {}, custom) ? 1 : 0, 1);
    // The count includes the two requests from before: the failed fetch also made one mobile and
    // one desktop attempt, and then stopped.
    EXPECT_EQ(server.requests().size(), 4u);
    // The earlier fetches left events behind. Clearing them lets onlyFailure check that two
    // attempts of one fetch yield a single event.
    diagnostics->events.clear();
    try {
        fetch("https://social.test/someone/status/12345", {}, custom);
    } catch (const PageFetchError& error) {
        EXPECT_EQ(error, PageFetchError(PageFetchError::Case::invalidURL));
    }
    EXPECT_EQ(onlyFailure()->failure.typeName, QStringLiteral("PageFetchError"));

    // Not a status page: no second attempt.
    server.clearRecords();
    server.setHandler([](const HttpTestRequest&) { return HttpTestResponse::redirect(302, "myapp://open"); });
    // The path resembles a status page but the host is not one the recovery rule was given, so the
    // first redirect error is final.
    EXPECT_EQ(pageFetchError(url("a.test", "/someone/status/1")), PageFetchError(PageFetchError::Case::invalidURL));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpPageFetcherTest, CancellationEndsTheFetchWithoutAnEvent)
{
    HttpTestResponse stalled = HttpTestResponse::html(QByteArray(100'000, 'x'));
    // The server sends 10 of the 100,000 bytes and then stops, so the fetch is certain to be
    // inside the body when the stop comes.
    stalled.stallAfterBodyBytes = 10;
    server.setHandler([&](const HttpTestRequest& request) {
        if (request.target == "/to-slow")
            return HttpTestResponse::redirect(302, url("slow.test", "/"));
        return stalled;
    });
    // A lookup of this name gets no answer, so the fetch stays in resolution until it is
    // cancelled.
    resolver->hanging.insert(QStringLiteral("slow.test"));
    struct Case {
        const char* label;
        QByteArray url;
        QString cancelAtLookupOf;
        int lookupOrdinal;  // cancel at this lookup of that name (1-based)
    };
    // The lookup number selects the phase. A host is looked up first before connecting and again
    // when its response is checked, so the second lookup of a.test means that the response has
    // begun. In the redirect case slow.test is looked up for the first time only after a.test has
    // answered.
    const std::vector<Case> cases{
        {"during resolution", url("slow.test", "/"), QStringLiteral("slow.test"), 1},
        {"during a redirect's validation", url("a.test", "/to-slow"), QStringLiteral("slow.test"), 1},
        {"during the body", url("a.test", "/body"), QStringLiteral("a.test"), 2},
    };
    for (const Case& c : cases) {
        diagnostics->events.clear();
        // The ordinals count from the start of each case, so lookups of the previous case must not
        // remain.
        resolver->lookups.clear();
        std::stop_source stop;
        resolver->onLookup = [&](const QString& host) {
            // This counts the current lookup too: the resolver has to record the name before it
            // calls onLookup, or an ordinal of 1 would not match the first lookup.
            const auto seen = std::count(resolver->lookups.begin(), resolver->lookups.end(), host);
            if (host == c.cancelAtLookupOf && seen == c.lookupOrdinal)
                QTimer::singleShot(100, [&stop] { stop.request_stop(); });
        };
        const auto error = fetchError(c.url, stop.get_token());
        EXPECT_THROW(std::rethrow_exception(error), CancellationError) << c.label;
        // A cancelled fetch is neither completed nor failed, so it records no event at all.
        EXPECT_TRUE(diagnostics->events.empty()) << c.label;
    }
    // The callback refers to the loop's case and stop source, which no longer exist here, so it
    // must be removed before the next fetch.
    resolver->onLookup = nullptr;

    // Stopped before it starts: nothing is looked up or requested.
    std::stop_source early;
    early.request_stop();
    resolver->lookups.clear();
    EXPECT_THROW(std::rethrow_exception(fetchError(url("a.test", "/"), early.get_token())), CancellationError);
    EXPECT_TRUE(resolver->lookups.empty());
    EXPECT_TRUE(diagnostics->events.empty());
}

TEST_F(HttpPageFetcherTest, TransportFailuresPassUnchanged)
{
    HttpTestResponse stalled = HttpTestResponse::html("<p>never</p>");
    // The server accepts the request but sends no response head, so the fetch ends by timeout.
    stalled.stallBeforeHead = true;
    server.setHandler([&](const HttpTestRequest&) { return stalled; });
    try {
        // The path and query hold words that must not turn up in the diagnostics, which the loop
        // at the end checks.
        std::rethrow_exception(fetchError(url("a.test", "/private?token=secret")));
    } catch (const TransportError& error) {
        EXPECT_EQ(error.errorCase(), TransportError::Case::timedOut);
        EXPECT_TRUE(PageFetchError::isTransient(error));
    }
    auto untrusting = configuration();
    // Without the test CA bundle the server's certificate has no trusted issuer. The error is not
    // transient, because trying again would meet the same certificate.
    untrusting.loadingOptions.caBundlePath.reset();
    // An empty handler brings back the default answer, so the stall cannot be what fails the
    // second fetch.
    server.setHandler({});
    try {
        std::rethrow_exception(fetchError(url("a.test", "/private?token=secret"), {}, untrusting));
    } catch (const TransportError& error) {
        EXPECT_EQ(error.errorCase(), TransportError::Case::serverCertificateUntrusted);
        EXPECT_FALSE(PageFetchError::isTransient(error));
    }
    ASSERT_EQ(diagnostics->events.size(), 2u);
    for (const auto& [event, context] : diagnostics->events) {
        const auto& failed = std::get<Event::FetchFailed>(event.payload);
        // The recorded type name is URLError, although the exception caught above is a
        // TransportError.
        EXPECT_EQ(failed.failure.typeName, QStringLiteral("URLError"));
        EXPECT_FALSE(failed.failure.detail.value_or(QString()).contains(QStringLiteral("a.test")));
        EXPECT_FALSE(failed.failure.detail.value_or(QString()).contains(QStringLiteral("secret")));
    }
}

TEST_F(HttpPageFetcherTest, ConnectionsForcedElsewhereAreRefused)
{
    auto forced = configuration();
    forced.loadingOptions.connectTo
        = {"a.test:" + QByteArray::number(server.port()) + ":127.0.0.2:" + QByteArray::number(server.port())};
    try {
        std::rethrow_exception(fetchError(url("a.test", "/"), {}, forced));
    } catch (const PageFetchError& error) {
        EXPECT_EQ(error, PageFetchError(PageFetchError::Case::addressNotPublic));
    }
    EXPECT_EQ(server.connectionCount(QHostAddress(QStringLiteral("127.0.0.2"))), 0);
}

TEST_F(HttpPageFetcherTest, ProxyVariablesAreNotUsed)
{
    test::RecordingTcpServer proxy;
    const QByteArray proxyUrl = "http://127.0.0.1:" + QByteArray::number(proxy.port());
    // libcurl reads these variables by itself, in lower and upper case, so the fetcher has to turn
    // proxies off explicitly.
    const std::vector<const char*> names{"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* name : names)
        qputenv(name, proxyUrl);
    const auto page = fetch(url("a.test", "/"));
    // The environment belongs to the whole process, so variables left set would reach later tests.
    for (const char* name : names)
        qunsetenv(name);
    EXPECT_EQ(page.html, QStringLiteral("<p>ok</p>"));
    // Pending events are handled first, so a connection to the proxy that is still waiting would
    // be counted before the check for zero.
    test::drainEvents();
    EXPECT_EQ(proxy.connectionCount(), 0);
}

TEST_F(HttpPageFetcherTest, ServesConcurrentFetches)
{
    server.setHandler(
        [](const HttpTestRequest& request) { return HttpTestResponse::html("<p>" + request.target + "</p>"); });
    // All four tasks run on this one fetcher, which must outlive them.
    HttpPageFetcher fetcher(configuration());
    std::vector<QCoro::Task<FetchedPage>> tasks;
    // The tasks are all created before the first wait, so the fetches overlap. Each has its own
    // path, which the server echoes, so a page handed to the wrong task would show.
    for (int i = 0; i < 4; ++i)
        tasks.push_back(fetcher.fetch(QString::fromUtf8(url("a.test", "/p") + QByteArray::number(i)), {}, {}));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(blockingWait(std::move(tasks[std::size_t(i)])).html, QStringLiteral("<p>/p%1</p>").arg(i));
    EXPECT_EQ(diagnostics->events.size(), 4u);
}

TEST(HttpPageFetcherDefaultsTest, ProductionFetcherUsesThePublicPolicy)
{
    // 127.0.0.1 is never public to the production fetcher, even where a test server listens.
    HttpsTestServer server;
    ASSERT_TRUE(server.listen());
    // Only the recorder is passed, so the address policy and everything else are the fetcher's
    // defaults and not the loopback policy of the fixture.
    HttpPageFetcher fetcher(std::make_shared<NoopProcessingDiagnosticsRecorder>());
    auto task = fetcher.fetch(QString::fromUtf8(server.url("127.0.0.1", "/")), {}, {});
    try {
        blockingWait(std::move(task));
        // This line is reached only if the fetch succeeds, which would mean that the default
        // policy let the loopback address through.
        ADD_FAILURE() << "fetched from the loopback address";
    } catch (const PageFetchError& error) {
        EXPECT_EQ(error, PageFetchError(PageFetchError::Case::addressNotPublic));
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(HttpPageFetcher::defaultRecoveryRules().size(), 1u);
}

}  // namespace
}  // namespace pellora
