/*
 * Drives the metadata fetcher over HTTP against a scripted server and checks what it sends, what
 * it accepts and what it refuses. A test installs a handler that picks a response by request
 * target, then calls fetch or errorOf with a URL built for a host such as public.test. The
 * server's request list, the resolver's lookups and the connection counts per address show how far
 * a fetch got, so an early refusal can be told from a request that went out and failed.
 */
#include "PelloraShareCore/ShareSupport/HttpSharePageMetadataFetcher.h"

#include "GuardedFetchFixture.h"
#include "PelloraShareCore/ShareSupport/SharePageMetadataFetchError.h"
#include "platform/network/PeerNotAllowedError.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using test::HttpTestRequest;
using test::HttpTestResponse;

class HttpSharePageMetadataFetcherTest : public test::GuardedFetchFixture {
protected:
    std::optional<SharePageMetadata> fetch(const QByteArray& url)
    {
        HttpSharePageMetadataFetcher fetcher(configuration());
        return test::awaitTask(fetcher.fetchMetadata(QString::fromUtf8(url), {}));
    }

    template <typename E>
    std::optional<E> errorOf(const QByteArray& url)
    {
        // The qualified name is needed because this class's own errorOf hides the fixture's. The
        // lambda drops the metadata, since only the thrown error matters here.
        return GuardedFetchFixture::errorOf<E>([this](const QByteArray& each) { fetch(each); }, url);
    }

    QByteArray url(const char* host, const char* path = "/") const { return server.url(host, path); }
};

TEST_F(HttpSharePageMetadataFetcherTest, ReadsTheHeadWithExactlyTwoHeaders)
{
    server.setHandler([](const HttpTestRequest&) {
        return HttpTestResponse::html(R"(<html><head><title>Today</title><meta property="og:image" content="i.png">)");
    });
    const auto metadata = fetch(url("public.test", "/a/page.html"));
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->title, QStringLiteral("Today"));
    // The relative "i.png" replaces the last path segment, so /a/page.html gives /a/i.png.
    EXPECT_EQ(metadata->imageURLString, QString::fromUtf8(url("public.test", "/a/i.png")));
    ASSERT_EQ(server.requests().size(), 1u);
    const HttpTestRequest& request = server.requests()[0];
    EXPECT_EQ(request.header("User-Agent"), QByteArray(SharePageMetadataFetchPolicy::userAgent));
    EXPECT_EQ(request.header("User-Agent"),
              QByteArray("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
                         "Version/26.0 Safari/605.1.15"));
    EXPECT_EQ(request.header("Accept"), QByteArray("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"));
    std::vector<QByteArray> names;
    for (const auto& [name, value] : request.headers)
        names.push_back(name.toLower());
    // Host and Accept-Encoding are left out of the comparison. What remains is compared as an
    // ordered list, so one more header, or the same two in the other order, fails the test.
    std::erase_if(names, [](const QByteArray& name) { return name == "host" || name == "accept-encoding"; });
    EXPECT_EQ(names, (std::vector<QByteArray>{"user-agent", "accept"}));
}

TEST_F(HttpSharePageMetadataFetcherTest, ChecksTheResponseBeforeTheBody)
{
    server.setHandler([](const HttpTestRequest& request) {
        const QByteArray page = "<title>T</title>";
        if (request.target == "/missing")
            return HttpTestResponse::withStatus(404, page);
        // Neither the letter case nor the charset parameter may keep this from counting as HTML.
        if (request.target == "/upper")
            return HttpTestResponse::html(page, "TEXT/HTML; Charset=UTF-8");
        if (request.target == "/xml")
            return HttpTestResponse::html(page, "application/xml");
        if (request.target == "/plain")
            return HttpTestResponse::html(page, "text/plain");
        return HttpTestResponse::withStatus(200, page);  // no Content-Type
    });
    EXPECT_EQ(fetch(url("public.test", "/upper"))->title, QStringLiteral("T"));
    EXPECT_EQ(fetch(url("public.test", "/untyped"))->title, QStringLiteral("T"));
    EXPECT_EQ(errorOf<SharePageMetadataFetchError>(url("public.test", "/missing")),
              SharePageMetadataFetchError::httpStatus(404));
    // The Accept header sent with each request names application/xml, yet a response of that type
    // is still refused.
    for (const char* path : {"/xml", "/plain"}) {
        EXPECT_EQ(errorOf<SharePageMetadataFetchError>(url("public.test", path)),
                  SharePageMetadataFetchError(SharePageMetadataFetchError::Case::unsupportedContentType))
            << path;
    }
}

TEST_F(HttpSharePageMetadataFetcherTest, OtherSchemesSendNothing)
{
    // One has a scheme that is not supported, one has no scheme at all, and one names a mailbox
    // and not a page.
    for (const char* refused : {"gopher://public.test/", "public.test/page", "mailto:a@public.test"}) {
        EXPECT_EQ(errorOf<SharePageMetadataFetchError>(refused),
                  SharePageMetadataFetchError(SharePageMetadataFetchError::Case::unsupportedURL))
            << refused;
    }
    // No request and no lookup means that the URL is refused before its host name is even
    // resolved.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(resolver->lookups.empty());
}

TEST_F(HttpSharePageMetadataFetcherTest, OnlyTheHeadIsReadAndAPageWithoutContentIsNone)
{
    // The body stalls after the head: the fetch must not wait for the rest.
    server.setHandler([](const HttpTestRequest& request) {
        if (request.target == "/site-only")
            return HttpTestResponse::html(R"(<meta property="og:site_name" content="Site">)");
        HttpTestResponse response = HttpTestResponse::html(R"(<meta property="og:title" content="Stalled"></head>)"
                                                           + QByteArray(20'000, ' '));
        // The body is a little over 20,000 bytes, so at 12,000 the closing head tag has arrived
        // but the end never does. A fetch that waited for the whole body would hang here.
        response.stallAfterBodyBytes = 12'000;
        return response;
    });
    EXPECT_EQ(fetch(url("public.test", "/stalled"))->title, QStringLiteral("Stalled"));
    // A site name alone does not count as content, so the result is empty and not metadata with
    // one field.
    EXPECT_EQ(fetch(url("public.test", "/site-only")), std::nullopt);
}

TEST_F(HttpSharePageMetadataFetcherTest, RelativeReferencesResolveAgainstTheFinalURL)
{
    server.setHandler([&](const HttpTestRequest& request) {
        if (request.target == "/short")
            return HttpTestResponse::redirect(301, "/articles/long/");
        return HttpTestResponse::html(R"(<meta property="og:image" content="cover.jpg">)");
    });
    // Resolved against the requested /short, the image would be /cover.jpg. The longer path proves
    // that the base is the URL reached after the redirect.
    EXPECT_EQ(fetch(url("public.test", "/short"))->imageURLString,
              QString::fromUtf8(url("public.test", "/articles/long/cover.jpg")));
}

TEST_F(HttpSharePageMetadataFetcherTest, APublicPageCannotRedirectInward)
{
    server.setHandler([&](const HttpTestRequest& request) {
        if (request.target == "/inward")
            return HttpTestResponse::redirect(302, url("127.0.0.2", "/admin"));
        if (request.target == "/within")
            return HttpTestResponse::redirect(302, url("private.test", "/status"));
        return HttpTestResponse::html("<title>Local</title>");
    });
    EXPECT_TRUE(errorOf<PeerNotAllowedError>(url("public.test", "/inward")));
    // Zero connections shows that the redirect target is refused before connecting, not after an
    // answer from it.
    EXPECT_EQ(connectionsTo("127.0.0.2"), 0);

    // A link on the user's own network may redirect within it.
    EXPECT_EQ(fetch(url("127.0.0.2", "/within"))->title, QStringLiteral("Local"));
    // A private host opened directly is allowed too: what is refused above is the step from a
    // public page to an inner address.
    EXPECT_EQ(fetch(url("private.test"))->title, QStringLiteral("Local"));
}

}  // namespace
}  // namespace pellora
