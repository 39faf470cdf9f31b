/*
 * Runs the image fetcher against a local HTTP server and a fake resolver. In each test a handler
 * picks the response by request target, fetch runs a new fetcher with the fixture's configuration,
 * and errorOf turns a thrown error into a value to compare. The server's requests and connection
 * counts and the resolver's lookups then show how far a refused fetch got, which the error alone
 * does not tell.
 */
#include "PelloraShareCore/ShareSupport/HttpBookmarkImageFetcher.h"

#include "GuardedFetchFixture.h"
#include "PelloraShareCore/ShareSupport/BookmarkImageFetchError.h"
#include "platform/network/HostResolutionError.h"
#include "platform/network/PeerNotAllowedError.h"
#include "platform/network/TransportError.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using test::HttpTestRequest;
using test::HttpTestResponse;

// Ten mebibytes, 10 × 1024 × 1024; the streaming test repeats the number as a literal, so changing
// the constant makes that test fail.
constexpr qint64 limit = HttpBookmarkImageFetcher::maximumResponseBytes;

HttpTestResponse image(QByteArray body)
{
    HttpTestResponse response;
    response.headers.emplace_back("Content-Type", "image/png");
    response.body = std::move(body);
    return response;
}

class HttpBookmarkImageFetcherTest : public test::GuardedFetchFixture {
protected:
    // Blocks until the task has ended, so the local fetcher outlives it, and lets the task's error
    // through to the caller.
    QByteArray fetch(const QByteArray& url)
    {
        HttpBookmarkImageFetcher fetcher(configuration());
        // Ten-mebibyte bodies over loopback TLS can take tens of seconds on a busy machine; the
        // guard only catches a hang, the fetcher's own 40 s deadline still applies.
        return test::awaitTask(fetcher.fetchImageData(QString::fromUtf8(url), {}), std::chrono::seconds(90));
    }

    template <typename E>
    std::optional<E> errorOf(const QByteArray& url)
    {
        // This overload hides the fixture's template of the same name, so the call must name the
        // base class.
        return GuardedFetchFixture::errorOf<E>([this](const QByteArray& each) { fetch(each); }, url);
    }

    QByteArray url(const char* host, const char* path = "/i.png") const { return server.url(host, path); }
};

TEST_F(HttpBookmarkImageFetcherTest, FetchesOverPlainHttpWithOnlyTheAcceptHeader)
{
    server.setHandler([](const HttpTestRequest&) { return image("png bytes"); });
    EXPECT_EQ(fetch(url("public.test")), QByteArray("png bytes"));
    ASSERT_EQ(server.requests().size(), 1u);
    const HttpTestRequest& request = server.requests()[0];
    EXPECT_EQ(request.target, QByteArray("/i.png"));
    EXPECT_EQ(request.header("Accept"), QByteArray("image/*,*/*;q=0.8"));
    EXPECT_EQ(request.header("User-Agent"), std::nullopt);
    EXPECT_EQ(request.header("Cookie"), std::nullopt);
    // The name was fetched through its pin: the fake resolver is the only one that knows it.
    EXPECT_EQ(resolver->lookups, std::vector<QString>{QStringLiteral("public.test")});
}

TEST_F(HttpBookmarkImageFetcherTest, SchemesOtherThanHttpAndHttpsAreRefusedBeforeAnyTraffic)
{
    server.setHandler([](const HttpTestRequest&) { return image("png"); });
    // An upper-case scheme is accepted. This fetch also accounts for the single lookup expected at
    // the end: clearRecords empties the server's records, not the resolver's, so the refused URLs
    // added none.
    const QByteArray upper = "HTTP://public.test:" + QByteArray::number(server.port()) + "/i.png";
    EXPECT_EQ(fetch(upper), QByteArray("png"));
    server.clearRecords();
    for (const char* refused :
         {"ftp://public.test/i.png", "file:///etc/passwd", "//public.test/i.png", "cover.png", ""}) {
        EXPECT_EQ(errorOf<BookmarkImageFetchError>(refused),
                  BookmarkImageFetchError(BookmarkImageFetchError::Case::unsupportedURL))
            << refused;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(resolver->lookups.size(), 1u);
}

TEST_F(HttpBookmarkImageFetcherTest, StatusAndEmptyBodyFail)
{
    server.setHandler([](const HttpTestRequest& request) {
        if (request.target == "/missing")
            return HttpTestResponse::withStatus(404, "gone");
        // A 304 carries no image, so it fails with its status just as the 404 does.
        if (request.target == "/unchanged")
            return HttpTestResponse::withStatus(304);
        return image({});
    });
    EXPECT_EQ(errorOf<BookmarkImageFetchError>(url("public.test", "/missing")),
              BookmarkImageFetchError::httpStatus(404));
    EXPECT_EQ(errorOf<BookmarkImageFetchError>(url("public.test", "/unchanged")),
              BookmarkImageFetchError::httpStatus(304));
    EXPECT_EQ(errorOf<BookmarkImageFetchError>(url("public.test", "/empty")),
              BookmarkImageFetchError(BookmarkImageFetchError::Case::emptyBody));
}

TEST_F(HttpBookmarkImageFetcherTest, TheSizeLimitHoldsWhileTheBodyStreams)
{
    const QByteArray exact(limit, 'x');
    server.setHandler([&](const HttpTestRequest& request) {
        if (request.target == "/exact")
            return image(exact);
        // /over is one byte past the limit and not chunked. /endless sends 50 MiB in chunks of 1
        // MiB without announcing a length, so the excess can only be found by counting the bytes
        // as they arrive.
        HttpTestResponse response = image(QByteArray(request.target == "/over" ? limit + 1 : 50LL * 1024 * 1024, 'y'));
        response.chunked = request.target != "/over";
        response.chunkSize = 1024 * 1024;
        return response;
    });
    EXPECT_EQ(fetch(url("public.test", "/exact")).size(), limit);
    const auto tooLarge = BookmarkImageFetchError::responseTooLarge(10'485'760);
    EXPECT_EQ(errorOf<BookmarkImageFetchError>(url("public.test", "/over")), tooLarge);
    EXPECT_EQ(errorOf<BookmarkImageFetchError>(url("public.test", "/endless")), tooLarge);
}

TEST_F(HttpBookmarkImageFetcherTest, ADeclaredLengthAboveTheLimitIsRefusedBeforeTheBody)
{
    server.setHandler([](const HttpTestRequest&) {
        HttpTestResponse response = image("only a little");
        // Announces 20 MiB, twice the limit, while no body byte is sent. A fetcher that counted
        // only received bytes would run into a timeout and report a different error.
        response.headers.emplace_back("Content-Length", QByteArray::number(20LL * 1024 * 1024));
        response.stallAfterBodyBytes = 0;  // a body would never come: the refusal must not wait for it
        return response;
    });
    EXPECT_EQ(errorOf<BookmarkImageFetchError>(url("public.test")), BookmarkImageFetchError::responseTooLarge(limit));
}

TEST_F(HttpBookmarkImageFetcherTest, PrivateAddressesAreRefusedOnEveryHop)
{
    server.setHandler([&](const HttpTestRequest& request) {
        // The first hop goes to an allowed address and succeeds, so the refusal has to come from
        // checking the redirect's target, given once as an address and once as a name.
        if (request.target == "/to-private")
            return HttpTestResponse::redirect(302, url("127.0.0.2"));
        if (request.target == "/to-private-name")
            return HttpTestResponse::redirect(301, url("private.test"));
        return image("png");
    });
    // mixed.test resolves to an allowed address and a refused one; a single refused address is
    // enough to reject the name.
    for (const char* refused : {"127.0.0.2", "private.test", "mixed.test"}) {
        EXPECT_TRUE(errorOf<PeerNotAllowedError>(url(refused))) << refused;
    }
    EXPECT_TRUE(errorOf<PeerNotAllowedError>(url("public.test", "/to-private")));
    EXPECT_TRUE(errorOf<PeerNotAllowedError>(url("public.test", "/to-private-name")));
    // The server also listens on this address, so a connection would have been counted. Zero after
    // all five attempts shows that the refusal comes before connecting.
    EXPECT_EQ(connectionsTo("127.0.0.2"), 0);
    EXPECT_EQ(errorOf<HostResolutionError>(url("unknown.test")),
              HostResolutionError(HostResolutionError::Case::lookupFailed));
}

TEST_F(HttpBookmarkImageFetcherTest, RedirectsAreFollowedUpToSixteen)
{
    server.setHandler([&](const HttpTestRequest& request) {
        const QByteArray path = request.target;
        if (path == "/ftp")
            return HttpTestResponse::redirect(302, "ftp://public.test/i.png");
        if (path.startsWith("/hop/")) {
            // The number after the five characters of /hop/ is the count of redirects still to
            // come. /hop/16 thus takes 16 redirects to reach /hop/0, and /hop/17 needs one too
            // many.
            const int left = path.mid(5).toInt();
            if (left > 0)
                return HttpTestResponse::redirect(307, "/hop/" + QByteArray::number(left - 1));
        }
        return image("final " + path);
    });
    EXPECT_EQ(fetch(url("public.test", "/hop/16")), QByteArray("final /hop/0"));
    EXPECT_EQ(errorOf<TransportError>(url("public.test", "/hop/17")),
              TransportError(TransportError::Case::httpTooManyRedirects));
    // A scheme refused after a redirect is reported as TransportError, whereas the same scheme in
    // the first URL gives BookmarkImageFetchError.
    EXPECT_EQ(errorOf<TransportError>(url("public.test", "/ftp")),
              TransportError(TransportError::Case::unsupportedURL));
}

}  // namespace
}  // namespace pellora
