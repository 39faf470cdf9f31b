/*
 * Takes a failure through normalising, claiming, submitting and settling. Store calls go through
 * runBlocking, with lambdas that capture copies of the store pointer and values instead of the
 * reporter. A held claim has to be settled by release or markReported, since an open one keeps its
 * key refused for as long as the store lives.
 */
#include "PelloraKit/Diagnostics/RemoteProcessingFailureReporter.h"

#include "PelloraKit/Diagnostics/ProcessingFailureNormalizer.h"
#include "PelloraKit/Diagnostics/RemoteFailureDeduplicationStore.h"
#include "platform/foundation/RunBlocking.h"

namespace pellora {

RemoteProcessingFailureReporter::RemoteProcessingFailureReporter(QString appVersion,
                                                                 std::shared_ptr<RemoteFailureDeduplicationStore> store,
                                                                 std::shared_ptr<ProcessingFailureSinking> sink,
                                                                 const Clock& clock, AfterClaim afterClaim)
    : appVersion_(std::move(appVersion)), store_(std::move(store)), sink_(std::move(sink)), clock_(&clock),
      afterClaim_(std::move(afterClaim))
{}

QCoro::Task<void> RemoteProcessingFailureReporter::release(const RemoteFailureClaim& claim)
{
    auto releasing = runBlocking([store = store_, claim] { store->releaseClaim(claim); });
    co_await std::move(releasing);
}

QCoro::Task<void> RemoteProcessingFailureReporter::report(ProcessingAttempt attempt, std::stop_token stop)
{
    if (stop.stop_requested())
        co_return;
    const auto failure = ProcessingFailureNormalizer::normalize(attempt);
    if (!failure)
        co_return;
    auto claiming = runBlocking([store = store_, fingerprint = failure->fingerprint, version = appVersion_] {
        return store->claim(fingerprint, version);
    });
    const std::optional<RemoteFailureClaim> claim = co_await std::move(claiming);
    if (!claim)
        co_return;
    // Cancellation may have come while the claim was being taken, and again during the hook, so it
    // is checked after each wait.
    bool reporting = !stop.stop_requested();
    if (reporting && afterClaim_) {
        auto hook = afterClaim_();
        co_await std::move(hook);
        reporting = !stop.stop_requested();
    }
    // The short circuit keeps a cancelled report from reaching the sink.
    if (!reporting || !sink_->submit(*failure)) {
        auto releasing = release(*claim);
        co_await std::move(releasing);
        co_return;
    }
    // Read before the worker starts, so waiting for a thread does not shift the date. Cancellation
    // no longer counts here: the sink has the failure, and leaving it unmarked would allow a
    // second send.
    const Date reportedAt = clock_->now();
    auto marking
        = runBlocking([store = store_, claim = *claim, reportedAt] { store->markReported(claim, reportedAt); });
    co_await std::move(marking);
}

}  // namespace pellora
