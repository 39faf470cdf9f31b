/*
 * Checks how a URL becomes a target with a fixed list of public addresses, or is refused. The
 * fixture joins a validator to a fake resolver and a manual clock, so lookups answer from a table
 * and a deadline passes only when a test advances time. The tasks go on in the Qt event loop, so a
 * test has to pump it, through blockingWait or spinUntil, before it looks at results. The later
 * tests race a lookup against its deadline and check who wins, that the loser stops, and how
 * cancellation and foreign errors come out.
 */
#include "PelloraKit/Extraction/PageTargetValidator.h"
#include "platform/foundation/BlockingWait.h"
#include "platform/foundation/ManualMonotonicClock.h"
#include "platform/network/HostAddressResolutionRace.h"
#include "platform/network/PublicAddressPolicy.h"
#include "platform/network/SystemHostAddressResolver.h"
#include "tests/fixtures/PelloraKit/PageFetchFixtures.h"

#include <gtest/gtest.h>

#include <QTimer>

namespace pellora {
namespace {

using test::ip;

// Answers when the test says so, through a Completion the test holds.
class ControlledResolver final : public HostAddressResolving {
public:
    QCoro::Task<std::vector<IpAddress>> resolve(QString, std::stop_token stop) override
    {
        ++calls;
        // The copy lives in the coroutine frame and keeps the Completion alive while the wait is
        // suspended, even if the resolver goes away first.
        const auto keep = answer;
        co_return co_await keep->wait(std::move(stop), keep);
    }
    // Stays pending until the test completes or fails it, which may also happen before resolve is
    // called.
    std::shared_ptr<Completion<std::vector<IpAddress>>> answer = std::make_shared<Completion<std::vector<IpAddress>>>();
    int calls = 0;
};

class FailingTiming final : public HostAddressResolutionTiming {
public:
    QCoro::Task<void> waitForDeadline(std::stop_token) override
    {
        // The co_return after the throw is never reached, but it makes this function a coroutine:
        // the exception is kept in the task and appears when that is awaited, not at the call.
        throw std::runtime_error("clock broke");
        co_return;
    }
};

class PageTargetValidatorTest : public ::testing::Test {
protected:
    // Runs while clock and fake still exist, since the fixture's members are destroyed only after
    // TearDown.
    void TearDown() override { test::drainEvents(); }

    // A null argument picks the default: the fake resolver, or a deadline of five seconds on the
    // manual clock.
    PageTargetValidator validator(std::shared_ptr<HostAddressResolving> resolver = nullptr,
                                  std::shared_ptr<HostAddressResolutionTiming> timing = nullptr)
    {
        return PageTargetValidator(
            resolver ? resolver : fake,
            timing ? timing : std::make_shared<DurationHostAddressResolutionTiming>(std::chrono::seconds(5), clock),
            PublicAddressPolicy::shared());
    }

    ValidatedPageTarget validate(const char* url, std::stop_token stop = {},
                                 std::shared_ptr<HostAddressResolving> resolver = nullptr)
    {
        // The validator is a temporary that dies at the end of this statement, while the task may
        // still be suspended. Whatever validate needs after its first suspension must be held by
        // the task itself.
        auto task = validator(std::move(resolver)).validate(QString::fromUtf8(url), std::move(stop));
        return blockingWait(std::move(task));
    }

    // Gives nullopt when the URL is accepted. Only PageFetchError is caught, so any other
    // exception escapes and fails the test instead of passing for a refusal.
    std::optional<PageFetchError::Case> refusal(const char* url,
                                                std::shared_ptr<HostAddressResolving> resolver = nullptr)
    {
        try {
            validate(url, {}, std::move(resolver));
        } catch (const PageFetchError& error) {
            return error.errorCase();
        }
        return std::nullopt;
    }

    // Runs the event loop until `done` holds (bounded).
    static void spinUntil(const std::function<bool()>& done)
    {
        // Gives up quietly after 1000 rounds, so callers that depend on the condition have to
        // check it again afterwards.
        for (int i = 0; i < 1000 && !done(); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    ManualMonotonicClock clock;
    std::shared_ptr<test::FakeHostAddressResolver> fake = std::make_shared<test::FakeHostAddressResolver>();
};

TEST_F(PageTargetValidatorTest, AddressLiteralsAreJudgedWithoutALookup)
{
    for (const char* url :
         {"https://127.0.0.1/", "https://10.1.2.3/", "https://[::1]/", "https://[fe80::1]/",
          "https://[::ffff:192.168.0.1]/", "https://a.localhost/", "https://100.64.0.0/", "https://224.0.0.1/",
          "https://255.255.255.255/", "https://[2002:c000:201::1]/", "https://[64:ff9b::808:808]/",
          "https://[2001:0:4136:e378::1]/", "https://[3fff::1]/", "https://[2001:db8::1]/", "https://[2c10::1]/"})
        EXPECT_EQ(refusal(url), PageFetchError::Case::addressNotPublic) << url;
    for (const char* url : {"https://[::ffff:8.8.8.8]/", "https://100.63.255.255/", "https://[2001:4860::1]/",
                            "https://[2a00:1450::1]/", "https://8.8.8.8/"})
        EXPECT_FALSE(refusal(url)) << url;
    EXPECT_TRUE(fake->lookups.empty());
    const auto target = validate("http://[2001:4860::1]:8443/x");
    EXPECT_EQ(target.url, QStringLiteral("https://[2001:4860::1]:8443/x"));
    EXPECT_EQ(target.addresses, std::vector<IpAddress>{ip("2001:4860::1")});
    // The entry is host, port and address joined by colons, with brackets around the IPv6 address
    // but not around the host.
    EXPECT_EQ(target.pins().resolveEntry(), QByteArray("2001:4860::1:8443:[2001:4860::1]"));
}

TEST_F(PageTargetValidatorTest, EveryResolvedAddressMustBePublic)
{
    fake->answers = {
        {QStringLiteral("public.example"), {ip("8.8.8.8"), ip("2001:4860::1"), ip("8.8.8.8")}},
        {QStringLiteral("mixed.example"), {ip("8.8.8.8"), ip("192.168.1.1")}},
        {QStringLiteral("empty.example"), {}},
        {QStringLiteral("mapped.example"), {ip("::ffff:10.0.0.1")}},
    };
    // The table key is in lower case, so this finds its answer only because the host is lowered
    // before the lookup.
    const auto target = validate("http://Public.Example/a?b");
    EXPECT_EQ(target.url, QStringLiteral("https://public.example/a?b"));
    EXPECT_EQ(target.host, QStringLiteral("public.example"));
    // duplicates kept, in the resolver's order
    EXPECT_EQ(target.addresses, (std::vector<IpAddress>{ip("8.8.8.8"), ip("2001:4860::1"), ip("8.8.8.8")}));
    // One private address refuses the whole host, even beside a public one.
    EXPECT_EQ(refusal("https://mixed.example/"), PageFetchError::Case::addressNotPublic);
    EXPECT_EQ(refusal("https://empty.example/"), PageFetchError::Case::addressNotPublic);
    EXPECT_EQ(refusal("https://mapped.example/"), PageFetchError::Case::addressNotPublic);
    // A host without an entry in the table is a failed lookup, unlike empty.example, whose lookup
    // succeeds with no addresses and is refused as not public.
    EXPECT_EQ(refusal("https://unknown.example/"), PageFetchError::Case::dnsResolutionFailed);
    EXPECT_EQ(refusal("ftp://public.example/"), PageFetchError::Case::invalidURL);
}

TEST_F(PageTargetValidatorTest, SystemResolverReadsShortIPv4FormsAsAddresses)
{
    // "127.1" is not a literal to the guard, so it is resolved; the system resolver reads it as
    // 127.0.0.1, which is refused.
    EXPECT_EQ(refusal("https://127.1/", std::make_shared<SystemHostAddressResolver>()),
              PageFetchError::Case::addressNotPublic);
    EXPECT_EQ(refusal("https://0x7f.1/", std::make_shared<SystemHostAddressResolver>()),
              PageFetchError::Case::addressNotPublic);
}

TEST_F(PageTargetValidatorTest, ResolutionTimesOutOnTheClock)
{
    auto resolver = std::make_shared<ControlledResolver>();
    auto task = validator(resolver).validate(QStringLiteral("https://slow.example/"), {});
    // The deadline must be asleep on the clock before time moves; an advance made earlier would
    // not count towards it.
    spinUntil([&] { return clock.sleeperCount() == 1; });
    ASSERT_EQ(clock.sleeperCount(), 1u);
    // 4999 ms leaves the five-second deadline 1 ms short. The event loop then gets a turn, so a
    // time-out that came too early would show in isReady.
    clock.advance(std::chrono::milliseconds(4999));
    QCoreApplication::processEvents();
    EXPECT_FALSE(task.isReady());
    clock.advance(std::chrono::milliseconds(1));
    try {
        blockingWait(std::move(task));
        ADD_FAILURE() << "no time-out";
    } catch (const PageFetchError& error) {
        EXPECT_EQ(error.errorCase(), PageFetchError::Case::dnsResolutionTimedOut);
    }
    // The lookup was stopped; an answer arriving now reaches nobody.
    resolver->answer->complete({ip("8.8.8.8")});
    test::drainEvents();
    EXPECT_EQ(resolver->calls, 1);
}

TEST_F(PageTargetValidatorTest, TheResolverWinsAndTheDeadlineStops)
{
    auto resolver = std::make_shared<ControlledResolver>();
    auto task = validator(resolver).validate(QStringLiteral("https://quick.example/"), {});
    spinUntil([&] { return clock.sleeperCount() == 1; });
    resolver->answer->complete({ip("8.8.8.8")});
    EXPECT_EQ(blockingWait(std::move(task)).addresses, std::vector<IpAddress>{ip("8.8.8.8")});
    // The losing deadline leaves the clock only after further turns of the event loop, so the
    // count may not be zero right after the result.
    spinUntil([&] { return clock.sleeperCount() == 0; });
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST_F(PageTargetValidatorTest, CancellationEndsTheWaitAtOnce)
{
    // Before the wait: no lookup at all.
    std::stop_source early;
    early.request_stop();
    auto resolver = std::make_shared<ControlledResolver>();
    // Calls the race directly with a token that is already stopped; the count of 0 below shows
    // that the resolver was not even asked.
    auto before = HostAddressResolutionRace::resolve(
        QStringLiteral("a.example"), resolver,
        std::make_shared<DurationHostAddressResolutionTiming>(std::chrono::seconds(5), clock), early.get_token());
    EXPECT_THROW(blockingWait(std::move(before)), CancellationError);
    EXPECT_EQ(resolver->calls, 0);

    // During the wait: at once, while the lookup still hangs and no time passes.
    std::stop_source stop;
    auto during = validator(resolver).validate(QStringLiteral("https://hanging.example/"), stop.get_token());
    // The timer fires inside the event loop that blockingWait runs. The manual clock stands still
    // and the resolver never answers, so only this stop can end the wait.
    QTimer::singleShot(10, [&] { stop.request_stop(); });
    EXPECT_THROW(blockingWait(std::move(during)), CancellationError);
    EXPECT_EQ(resolver->calls, 1);
}

TEST_F(PageTargetValidatorTest, OtherFailuresOfTheRacersPassUnchanged)
{
    auto resolver = std::make_shared<ControlledResolver>();
    auto task = HostAddressResolutionRace::resolve(QStringLiteral("a.example"), resolver,
                                                   std::make_shared<FailingTiming>(), {});
    // The resolver is still pending here, so the error of the timing side ends the race without
    // waiting for an answer.
    EXPECT_THROW(blockingWait(std::move(task)), std::runtime_error);

    auto failing = std::make_shared<ControlledResolver>();
    // The failure is set before the lookup starts, so resolve meets a Completion that is already
    // settled.
    failing->answer->fail(std::make_exception_ptr(std::logic_error("resolver broke")));
    auto failed = HostAddressResolutionRace::resolve(
        QStringLiteral("a.example"), failing,
        std::make_shared<DurationHostAddressResolutionTiming>(std::chrono::seconds(5), clock), {});
    EXPECT_THROW(blockingWait(std::move(failed)), std::logic_error);
}

}  // namespace
}  // namespace pellora
