/*
 * Runs HTTPS loads against a local test server and checks what the session sends, what it hands to
 * its receiver, and how a load ends. A test sets the server's handler first, then builds a pinned
 * request and waits for the load's coroutine to finish. The receiver gets the head, answers
 * whether to go on, and then gets the body in chunks. A load returns an outcome when it completes
 * or the receiver stops it, and throws when transport, peer check or cancellation ends it.
 */
#include "platform/network/UrlLoadingSession.h"
#include "platform/foundation/BlockingWait.h"
#include "platform/foundation/Error.h"
#include "platform/network/PeerNotAllowedError.h"
#include "platform/network/TransportError.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/LoopbackAddressPolicy.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QTimer>
#include <functional>

namespace pellora {
namespace {

using test::HttpsTestServer;
using test::HttpTestRequest;
using test::HttpTestResponse;

const IpAddress loopback = *IpAddress::parseLiteral(u"127.0.0.1");
// Also a loopback address, but not among the default pins, so a connection that went astray could
// be counted by the server.
const IpAddress privatePeer = *IpAddress::parseLiteral(u"127.0.0.2");

// Records what the session hands over; accepts every head unless told otherwise.
class RecordingReceiver final : public UrlTransferReceiver {
public:
    // Notes the body size on entry, before any delay, so a chunk delivered ahead of the head would
    // show. With a delay it suspends on a timer and reads the stop token after the full wait; the
    // token does not cut the delay short.
    QCoro::Task<bool> acceptHead(const UrlResponseHead& head, std::stop_token stop) override
    {
        heads.push_back(head);
        bodyBytesAtHead = body.size();
        if (onHead)
            onHead();
        if (headDelay.count() > 0) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(headDelay);
            co_await qCoro(timer).waitForTimeout();
            checkWasStopped = stop.stop_requested();
        }
        co_return acceptHeads;
    }
    // Keeps the chunk before deciding, so the one that reaches the limit is in body too. With
    // stopAfterBytes at 1 the first non-empty chunk is appended and the answer is false; a
    // negative limit takes everything.
    bool receive(QByteArrayView chunk) override
    {
        body.append(chunk.data(), chunk.size());
        return stopAfterBytes < 0 || body.size() < stopAfterBytes;
    }

    std::vector<UrlResponseHead> heads;
    QByteArray body;
    // Stays at -1 if no head arrives, which sets that apart from a head that came before the first
    // body byte (0).
    qsizetype bodyBytesAtHead = -1;
    bool acceptHeads = true;
    qsizetype stopAfterBytes = -1;
    std::chrono::milliseconds headDelay{0};
    bool checkWasStopped = false;
    std::function<void()> onHead;
};

UrlLoadingOptions testOptions()
{
    return UrlLoadingOptions{.caBundlePath = test::testCaBundlePath()};
}

// Ties the host name to fixed addresses, so made-up names such as a.test can be loaded. Passing
// other addresses changes where the load may connect, but not the URL it asks for.
UrlRequest pinnedRequest(const HttpsTestServer& server, const QByteArray& host, const QByteArray& path,
                         std::vector<IpAddress> addresses = {loopback})
{
    return UrlRequest{
        .url = server.url(host, path),
        .headers = {{"User-Agent", "PelloraTest/1"}, {"Accept", "text/html"}},
        .pins = ConnectionPins{QString::fromLatin1(host), server.port(), std::move(addresses)},
        .addressPolicy = std::make_shared<test::LoopbackAddressPolicy>(),
    };
}

class UrlLoadingSessionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    // Makes a new session for each call, so no session deadline carries over between loads. The
    // session outlives the task because the wait ends before it goes out of scope.
    UrlTransferOutcome load(UrlRequest request, RecordingReceiver& receiver, UrlLoadingLimits limits = {},
                            UrlLoadingOptions options = testOptions(), std::stop_token stop = {})
    {
        UrlLoadingSession session(limits, std::move(options));
        auto task = session.load(std::move(request), receiver, stop);
        return blockingWait(std::move(task));
    }

    HttpsTestServer server;
};

TEST_F(UrlLoadingSessionTest, LoadsAPinnedNameAndSendsHeadersInOrder)
{
    server.setHandler([](const HttpTestRequest&) {
        auto response = HttpTestResponse::html("<p>hello</p>");
        response.headers.emplace_back("X-Folded", "one");
        return response;
    });
    RecordingReceiver receiver;
    EXPECT_EQ(load(pinnedRequest(server, "fake-only.test", "/page?x=1"), receiver), UrlTransferOutcome::completed);
    ASSERT_EQ(receiver.heads.size(), 1u);
    EXPECT_EQ(receiver.heads[0].status, 200);
    EXPECT_EQ(receiver.heads[0].field("content-type"), QByteArray("text/html; charset=utf-8"));
    EXPECT_EQ(receiver.heads[0].declaredLength(), 12);
    EXPECT_EQ(receiver.bodyBytesAtHead, 0);
    EXPECT_EQ(receiver.body, QByteArray("<p>hello</p>"));
    ASSERT_EQ(server.requests().size(), 1u);
    const HttpTestRequest& request = server.requests()[0];
    EXPECT_EQ(request.target, QByteArray("/page?x=1"));
    EXPECT_EQ(request.host(), "fake-only.test:" + QByteArray::number(server.port()));
    EXPECT_EQ(request.header("User-Agent"), QByteArray("PelloraTest/1"));
    EXPECT_EQ(request.header("Accept"), QByteArray("text/html"));
    // The request sets no Accept-Encoding; the session adds it on its own.
    EXPECT_TRUE(request.header("Accept-Encoding").value_or("").contains("gzip"));
}

TEST_F(UrlLoadingSessionTest, BodyWaitsForTheHeadCheck)
{
    server.setHandler([](const HttpTestRequest&) { return HttpTestResponse::html(QByteArray(200'000, 'x')); });
    RecordingReceiver receiver;
    receiver.headDelay = std::chrono::milliseconds(150);
    EXPECT_EQ(load(pinnedRequest(server, "a.test", "/"), receiver), UrlTransferOutcome::completed);
    EXPECT_EQ(receiver.bodyBytesAtHead, 0);
    EXPECT_FALSE(receiver.checkWasStopped);
    EXPECT_EQ(receiver.body.size(), 200'000);
}

TEST_F(UrlLoadingSessionTest, ReceiverStopsAtTheHeadOrInTheBody)
{
    server.setHandler([](const HttpTestRequest&) { return HttpTestResponse::html(QByteArray(500'000, 'x')); });
    RecordingReceiver refusing;
    refusing.acceptHeads = false;
    EXPECT_EQ(load(pinnedRequest(server, "a.test", "/"), refusing), UrlTransferOutcome::stoppedByReceiver);
    EXPECT_TRUE(refusing.body.isEmpty());

    RecordingReceiver stopping;
    stopping.stopAfterBytes = 1;
    EXPECT_EQ(load(pinnedRequest(server, "a.test", "/"), stopping), UrlTransferOutcome::stoppedByReceiver);
    // How much arrives before the stop depends on the chunk size, so the test asks just for less
    // than the whole.
    EXPECT_LT(stopping.body.size(), 500'000);
}

TEST_F(UrlLoadingSessionTest, GzipBodiesArriveDecoded)
{
    const QByteArray page = QByteArray("<p>compressible</p>").repeated(1000);
    server.setHandler([&](const HttpTestRequest&) {
        auto response = HttpTestResponse::html(test::gzip(page));
        response.headers.emplace_back("Content-Encoding", "gzip");
        return response;
    });
    RecordingReceiver receiver;
    EXPECT_EQ(load(pinnedRequest(server, "a.test", "/"), receiver), UrlTransferOutcome::completed);
    EXPECT_EQ(receiver.body, page);
}

TEST_F(UrlLoadingSessionTest, ConnectionsKeepToThePinsAndThePolicy)
{
    const std::vector<std::pair<const char*, UrlRequest>> refused{
        // pinned to a private peer
        {"private pin", pinnedRequest(server, "private.test", "/", {privatePeer})},
        // forced elsewhere after resolution: the peer is outside the pins
        {"connect-to", pinnedRequest(server, "a.test", "/")},
    };
    for (const auto& [label, request] : refused) {
        UrlLoadingOptions options = testOptions();
        if (std::string_view(label) == "connect-to")
            options.connectTo.push_back("a.test:" + QByteArray::number(server.port())
                                        + ":127.0.0.2:" + QByteArray::number(server.port()));
        RecordingReceiver receiver;
        EXPECT_THROW(load(request, receiver, {}, options), PeerNotAllowedError) << label;
        EXPECT_TRUE(receiver.heads.empty()) << label;
    }
    // Refusing has to happen before a connection is made; an error raised after connecting would
    // leave a count here.
    EXPECT_EQ(server.connectionCount(QHostAddress(QStringLiteral("127.0.0.2"))), 0);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UrlLoadingSessionTest, ProxyVariablesAreIgnored)
{
    test::RecordingTcpServer proxy;
    const QByteArray proxyUrl = "http://127.0.0.1:" + QByteArray::number(proxy.port());
    // libcurl takes a proxy from such environment variables by default. They belong to the whole
    // process, so they are removed again before the outcome is checked.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        qputenv(name, proxyUrl);
    RecordingReceiver receiver;
    const auto outcome = load(pinnedRequest(server, "a.test", "/"), receiver);
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        qunsetenv(name);
    EXPECT_EQ(outcome, UrlTransferOutcome::completed);
    // Lets the proxy server handle a connection that may still be queued; otherwise the count
    // could be 0 merely because nothing was accepted yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(proxy.connectionCount(), 0);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UrlLoadingSessionTest, TransportFailures)
{
    struct Case {
        const char* label;
        HttpTestResponse response;
        UrlLoadingOptions options;
        TransportError::Case expected;
    };
    HttpTestResponse stalled = HttpTestResponse::html("<p>never</p>");
    stalled.stallBeforeHead = true;
    HttpTestResponse hugeHead = HttpTestResponse::html("<p>x</p>");
    // 300 fields with 1,000 value bytes come to at least 300,000 bytes, above the 262,144 of 256
    // KiB.
    for (int i = 0; i < 300; ++i)
        hugeHead.headers.emplace_back("X-Filler-" + QByteArray::number(i), QByteArray(1000, 'f'));
    const std::vector<Case> cases{
        {"a head above 256 KiB", hugeHead, testOptions(), TransportError::Case::badServerResponse},
        {"stall before the head", stalled, testOptions(), TransportError::Case::timedOut},
        {"unknown CA", HttpTestResponse::html("<p>x</p>"), UrlLoadingOptions{},
         TransportError::Case::serverCertificateUntrusted},
    };
    for (const Case& c : cases) {
        server.setHandler([&](const HttpTestRequest&) { return c.response; });
        RecordingReceiver receiver;
        try {
            // With 10 s for connecting and 1 s of idle time, the stalled case ends through the
            // idle limit.
            load(pinnedRequest(server, "a.test", "/"), receiver,
                 UrlLoadingLimits{.connectTimeout = std::chrono::milliseconds(10000),
                                  .idleTimeout = std::chrono::seconds(1)},
                 c.options);
            ADD_FAILURE() << c.label << ": no error";
        } catch (const TransportError& error) {
            EXPECT_EQ(error.errorCase(), c.expected) << c.label << " " << error.debugDescription().toStdString();
            EXPECT_EQ(error.typeName(), QStringLiteral("URLError"));
            EXPECT_FALSE(QString::fromUtf8(error.what()).contains(QStringLiteral("a.test"))) << c.label;
        }
    }
}

TEST_F(UrlLoadingSessionTest, SessionDeadlineCoversEveryHop)
{
    HttpTestResponse slow = HttpTestResponse::html(QByteArray(100'000, 'x'));
    // Ten body bytes arrive and then nothing. The idle limit is 30 s, so a prompt time-out comes
    // from the 400 ms session deadline.
    slow.stallAfterBodyBytes = 10;
    server.setHandler([&](const HttpTestRequest&) { return slow; });
    UrlLoadingSession session(
        UrlLoadingLimits{.idleTimeout = std::chrono::seconds(30), .sessionDeadline = std::chrono::milliseconds(400)},
        testOptions());
    RecordingReceiver receiver;
    auto first = session.load(pinnedRequest(server, "a.test", "/"), receiver, {});
    try {
        blockingWait(std::move(first));
        ADD_FAILURE() << "no time-out";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.errorCase(), TransportError::Case::timedOut);
    }
    RecordingReceiver second;
    // The deadline counts for the session, not for a single load: its 400 ms are used up, so a new
    // load on the same session fails as well.
    auto late = session.load(pinnedRequest(server, "a.test", "/"), second, {});
    EXPECT_THROW(blockingWait(std::move(late)), TransportError);
}

TEST_F(UrlLoadingSessionTest, CancellationEndsTheLoadAtOnce)
{
    HttpTestResponse stalled = HttpTestResponse::html(QByteArray(100'000, 'x'));
    stalled.stallAfterBodyBytes = 10;
    server.setHandler([&](const HttpTestRequest&) { return stalled; });
    // Two moments of cancelling: 200 ms after the head, when the body has stalled, and 10 ms into
    // a head check that takes 100 ms. The stop is requested from a timer, thus from the event loop
    // that runs while the load is awaited.
    for (bool duringHeadCheck : {false, true}) {
        std::stop_source stop;
        RecordingReceiver receiver;
        if (duringHeadCheck) {
            receiver.headDelay = std::chrono::milliseconds(100);
            receiver.onHead = [&] { QTimer::singleShot(10, [&] { stop.request_stop(); }); };
        } else {
            receiver.onHead = [&] { QTimer::singleShot(200, [&] { stop.request_stop(); }); };
        }
        EXPECT_THROW(load(pinnedRequest(server, "a.test", "/"), receiver, {}, testOptions(), stop.get_token()),
                     CancellationError);
        // True in the second round only if the receiver's coroutine was resumed after its timer,
        // so the load does not end by dropping a head check that is under way. In the first round
        // there is no delay and the flag is not touched.
        EXPECT_EQ(receiver.checkWasStopped, duringHeadCheck);
    }
}

}  // namespace
}  // namespace pellora
