/*
 * Keeps a table from bookmark to running trace and drives the back end through the closures given
 * at construction. beginTrace() adds an entry, endTrace() removes it and calls its stop closure,
 * and the discarding paths remove it without that call. The table and the enabled flag are touched
 * only under the lock.
 */
#include "PelloraMac/Shell/ProcessingPerformanceMonitor.h"

namespace pellora {

// The initial flag is not passed to the back end; only setEnabled() calls the collection switch.
ProcessingPerformanceMonitor::ProcessingPerformanceMonitor(bool isEnabled, SetCollectionEnabled setCollectionEnabled,
                                                           StartTrace startTrace)
    : isEnabled_(isEnabled), setCollectionEnabled_(std::move(setCollectionEnabled)), startTrace_(std::move(startTrace))
{}

void ProcessingPerformanceMonitor::beginTrace(Phase phase, const QUuid& bookmarkID)
{
    std::lock_guard guard(lock_);
    // Removed before the limit is tested, so a bookmark's old trace does not block its next one:
    // with 32 running, one of those bookmarks can still change phase, while a 33rd bookmark goes
    // unmeasured.
    active_.remove(bookmarkID);
    if (!isEnabled_ || active_.size() >= maximumActiveTraces || !startTrace_)
        return;
    if (auto handle = startTrace_(phase))
        active_.insert(bookmarkID, ActiveTrace{phase, std::move(*handle)});
}

void ProcessingPerformanceMonitor::endTrace(Phase phase, const QUuid& bookmarkID)
{
    std::lock_guard guard(lock_);
    if (!isEnabled_)
        return;
    const auto found = active_.find(bookmarkID);
    // A late end of another phase is ignored: a fetch end leaves a running summarize trace alone.
    if (found == active_.end() || found->phase != phase)
        return;
    // Moved out first, because erase() destroys the entry that holds the stop closure.
    const TraceHandle handle = std::move(found->handle);
    active_.erase(found);
    if (handle.stop)
        handle.stop();
}

void ProcessingPerformanceMonitor::discardTrace(const QUuid& bookmarkID)
{
    std::lock_guard guard(lock_);
    active_.remove(bookmarkID);
}

void ProcessingPerformanceMonitor::setEnabled(bool enabled)
{
    std::lock_guard guard(lock_);
    isEnabled_ = enabled;
    if (!enabled)
        active_.clear();
    if (setCollectionEnabled_)
        setCollectionEnabled_(enabled);
}

bool ProcessingPerformanceMonitor::isEnabled() const
{
    std::lock_guard guard(lock_);
    return isEnabled_;
}

std::optional<ProcessingPerformanceMonitor::Phase> ProcessingPerformanceMonitor::activePhase(
    const QUuid& bookmarkID) const
{
    std::lock_guard guard(lock_);
    if (auto found = active_.constFind(bookmarkID); found != active_.constEnd())
        return found->phase;
    return std::nullopt;
}

int ProcessingPerformanceMonitor::activeTraceCount() const
{
    std::lock_guard guard(lock_);
    return int(active_.size());
}

}  // namespace pellora
