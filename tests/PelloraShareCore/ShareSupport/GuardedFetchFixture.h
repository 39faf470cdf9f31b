#pragma once

#include "PelloraShareCore/ShareSupport/GuardedHopLoader.h"
#include "platform/foundation/ManualMonotonicClock.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/FakeHostAddressResolver.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/LoopbackAddressPolicy.h"

#include <gtest/gtest.h>

#include <exception>
#include <map>
#include <optional>

namespace pellora::test {

// A plain HTTP server on 127.0.0.1 and 127.0.0.2, a fake resolver answering `names`, and a loader
// configuration that treats 127.0.0.1 as public. `Fetch` is what the test runs: a callable taking
// the URL text.
class GuardedFetchFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        for (const auto& [name, addresses] : names)
            resolver->answers[name] = addresses;
    }
    void TearDown() override { spinTurns(); }

    GuardedHopLoader::Configuration configuration()
    {
        return GuardedHopLoader::Configuration{
            .resolver = resolver,
            .resolutionTiming = std::make_shared<DurationHostAddressResolutionTiming>(std::chrono::seconds(5), clock),
            .addressPolicy = std::make_shared<LoopbackAddressPolicy>(),
            .limits = UrlLoadingLimits{.connectTimeout = std::chrono::seconds(10),
                                       .idleTimeout = std::chrono::seconds(5),
                                       .sessionDeadline = std::chrono::seconds(30)},
            .clock = &clock,
        };
    }

    // The error `fetch` throws for `url`, as type E; a failure of the test when it succeeds or
    // throws something else.
    template <typename E, typename Fetch>
    std::optional<E> errorOf(Fetch fetch, const QByteArray& url)
    {
        try {
            fetch(url);
            ADD_FAILURE() << "the fetch of " << url.constData() << " succeeded";
        } catch (const E& error) {
            return error;
        } catch (const std::exception& other) {
            ADD_FAILURE() << "another error: " << other.what();
        }
        return std::nullopt;
    }

    int connectionsTo(const char* address) const
    {
        return server.connectionCount(QHostAddress(QString::fromLatin1(address)));
    }

    std::map<QString, std::vector<IpAddress>> names{
        {QStringLiteral("public.test"), {ip("127.0.0.1")}},
        {QStringLiteral("private.test"), {ip("127.0.0.2")}},
        {QStringLiteral("mixed.test"), {ip("127.0.0.1"), ip("127.0.0.2")}},
    };
    HttpsTestServer server{{}, HttpsTestServer::Transport::plain};
    ManualMonotonicClock clock;
    std::shared_ptr<FakeHostAddressResolver> resolver = std::make_shared<FakeHostAddressResolver>();
};

}  // namespace pellora::test
