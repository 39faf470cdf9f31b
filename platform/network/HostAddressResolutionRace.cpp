/*
 * Runs a name lookup and a time limit side by side and gives the caller whichever ends first. Both
 * tasks share one Race: each reports to its outcome, and its stop source tells whatever is still
 * running to quit once the caller's wait is over. The caller's own stop token is given to the wait
 * and not to the tasks.
 */
#include "platform/network/HostAddressResolutionRace.h"

#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/ScopeGuard.h"
#include "platform/network/HostResolutionError.h"

namespace pellora::HostAddressResolutionRace {

namespace {

// Owned jointly by both tasks and the waiting caller, so a resolver that answers late still writes
// to live memory.
struct Race {
    Completion<std::vector<IpAddress>> outcome;
    std::stop_source losers;
};

QCoro::Task<void> runResolver(std::shared_ptr<Race> race, std::shared_ptr<HostAddressResolving> resolver,
                              QString hostname)
{
    try {
        auto resolving = resolver->resolve(std::move(hostname), race->losers.get_token());
        race->outcome.complete(co_await std::move(resolving));
    } catch (...) {
        race->outcome.fail(std::current_exception());  // dropped when the race is already decided
    }
}

QCoro::Task<void> runDeadline(std::shared_ptr<Race> race, std::shared_ptr<HostAddressResolutionTiming> timing)
{
    try {
        auto waiting = timing->waitForDeadline(race->losers.get_token());
        co_await std::move(waiting);
        race->outcome.fail(std::make_exception_ptr(HostResolutionError(HostResolutionError::Case::timedOut)));
    } catch (const CancellationError&) {
        // the resolver won, or the caller left
    } catch (...) {
        // A failing clock ends the race with its error; otherwise the lookup would go on without a
        // limit.
        race->outcome.fail(std::current_exception());
    }
}

}  // namespace

QCoro::Task<std::vector<IpAddress>> resolve(QString hostname, std::shared_ptr<HostAddressResolving> resolver,
                                            std::shared_ptr<HostAddressResolutionTiming> timing, std::stop_token stop)
{
    checkCancellation(stop);
    auto race = std::make_shared<Race>();
    // Runs on every way out, also when the wait throws, so a cancelled caller does not leave the
    // tasks without a stop request.
    ScopeGuard stopLosers([race] { race->losers.request_stop(); });
    // Neither task is awaited. QCoro tasks start when called and run on after the returned object
    // is gone.
    runResolver(race, std::move(resolver), std::move(hostname));
    runDeadline(race, std::move(timing));
    auto waiting = race->outcome.wait(std::move(stop), race);
    co_return co_await std::move(waiting);
}

}  // namespace pellora::HostAddressResolutionRace
