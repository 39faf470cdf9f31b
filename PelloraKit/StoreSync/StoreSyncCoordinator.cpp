/*
 * Runs a store clean-up pass, on request or when a remote change is announced: bookmark
 * consolidation first, then category reconciliation if a reconciler was given. A pass that
 * succeeds raises the revision and posts the store-changed notification; one that fails is
 * reported and announces nothing. All of this happens on the main thread, where two flags turn
 * away calls that arrive during a pass or after stop().
 */
#include "PelloraKit/StoreSync/StoreSyncCoordinator.h"

#include "PelloraKit/LibraryServices/PersistentStoreDidChange.h"
#include "PelloraKit/LibraryStore/CategoryReconciliationService.h"
#include "PelloraKit/StoreSync/SyncedDuplicateConsolidating.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/ScopeGuard.h"
#include "platform/records/RemoteChangeObserver.h"

#include <QPointer>

namespace pellora {

PELLORA_LOGGING_CATEGORY(lcStoreSync, "StoreSyncCoordinator")

StoreSyncCoordinator::StoreSyncCoordinator(std::shared_ptr<SyncedDuplicateConsolidating> consolidator,
                                           std::shared_ptr<CategoryReconciling> categoryReconciler,
                                           NotificationCenter& notificationCenter, bool observesRemoteChanges,
                                           ErrorReporter errorReporter, QObject* parent)
    : QObject(parent), consolidator_(std::move(consolidator)), categoryReconciler_(std::move(categoryReconciler)),
      notificationCenter_(&notificationCenter), errorReporter_(std::move(errorReporter))
{
    requireMainThread("StoreSyncCoordinator()");
    if (!observesRemoteChanges)
        return;
    // The callback holds a QPointer, which becomes null when the coordinator is destroyed, so a
    // late notification does nothing.
    observer_ = notificationCenter_->addObserver(RemoteChangeObserver::notificationName(), nullptr,
                                                 [self = QPointer<StoreSyncCoordinator>(this)](const Notification&) {
                                                     requireMainThread("StoreSyncCoordinator remote change");
                                                     if (self)
                                                         self->reconcile();
                                                 });
}

StoreSyncCoordinator::~StoreSyncCoordinator()
{
    removeObserver();
}

void StoreSyncCoordinator::setRevision(qint64 revision)
{
    if (revision == revision_)
        return;
    revision_ = revision;
    emit revisionChanged(revision_);
}

void StoreSyncCoordinator::reconcile()
{
    requireMainThread("StoreSyncCoordinator::reconcile");
    // A call made while a pass is running is dropped, not queued. This keeps a change notification
    // raised by the pass itself from starting a nested one.
    if (isStopped_ || isReconciling_)
        return;
    isReconciling_ = true;
    // Clears the flag on every way out, including the early returns below. It runs after the final
    // post, so a listener calling reconcile() from there is still turned away.
    const ScopeGuard done([this] { isReconciling_ = false; });

    try {
        consolidator_->consolidate();
    } catch (...) {
        report(std::current_exception(), QStringLiteral("bookmark consolidation"));
        // Categories are not touched after a failed consolidation, and the revision stays as it
        // was.
        return;
    }
    if (categoryReconciler_) {
        try {
            categoryReconciler_->reconcile();
        } catch (...) {
            report(std::current_exception(), QStringLiteral("category reconciliation"));
            return;
        }
    }
    // Raised before the post, so an observer that reads the revision on the notification sees the
    // new number, for example 6 after 5.
    setRevision(revision_ + 1);
    notificationCenter_->post(persistentStoreDidChange(), this);
}

void StoreSyncCoordinator::stop()
{
    requireMainThread("StoreSyncCoordinator::stop");
    // A second stop() emits no signal. A pass already under way is not interrupted, since
    // reconcile() reads the flag only at its start.
    if (!isStopped_) {
        isStopped_ = true;
        emit isStoppedChanged(true);
    }
    removeObserver();
}

void StoreSyncCoordinator::removeObserver()
{
    // Makes removal repeatable: the destructor also calls this after stop(), and the constructor
    // may never have registered an observer.
    if (!observer_)
        return;
    notificationCenter_->removeObserver(*observer_);
    observer_.reset();
}

void StoreSyncCoordinator::report(std::exception_ptr error, const QString& stage)
{
    // The reporter is optional and gets the original exception; the log entry is written with or
    // without it and adds the stage.
    if (errorReporter_)
        errorReporter_(error);
    qCCritical(lcStoreSync).noquote()
        << QStringLiteral("Store sync failed during %1: %2").arg(stage, errorDescription(error));
}

}  // namespace pellora
