#pragma once

#include "platform/foundation/NotificationCenter.h"

#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace pellora {

class CategoryReconciling;
class SyncedDuplicateConsolidating;

// Runs the repair pass after the library store changed from outside the running code: duplicates
// consolidated, categories reconciled, the change announced (revision and persistentStoreDidChange
// with the coordinator as object). A failing stage ends the pass; it is reported and logged, never
// thrown. Main thread only; a pass never suspends, so passes cannot interleave.
class StoreSyncCoordinator : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 revision READ revision WRITE setRevision NOTIFY revisionChanged)
    Q_PROPERTY(bool isStopped READ isStopped NOTIFY isStoppedChanged)
public:
    // Told of every failed stage, before the log line.
    using ErrorReporter = std::function<void(std::exception_ptr error)>;

    // `notificationCenter` must outlive the coordinator. With `observesRemoteChanges`, every
    // RemoteChangeObserver::notificationName() posted on it, from any object, runs a pass.
    StoreSyncCoordinator(std::shared_ptr<SyncedDuplicateConsolidating> consolidator,
                         std::shared_ptr<CategoryReconciling> categoryReconciler,
                         NotificationCenter& notificationCenter, bool observesRemoteChanges,
                         ErrorReporter errorReporter = {}, QObject* parent = nullptr);
    ~StoreSyncCoordinator() override;

    // Number of completed passes.
    qint64 revision() const { return revision_; }
    void setRevision(qint64 revision);
    bool isStopped() const { return isStopped_; }
    bool isReconciling() const { return isReconciling_; }
    bool isObserving() const { return observer_.has_value(); }

    // One pass. Dropped (not queued) while stopped or while a pass runs.
    void reconcile();
    // Final: no pass runs afterwards and the remote-change observer is removed.
    void stop();

signals:
    void revisionChanged(qint64 revision);
    void isStoppedChanged(bool isStopped);

private:
    void report(std::exception_ptr error, const QString& stage);
    void removeObserver();

    std::shared_ptr<SyncedDuplicateConsolidating> consolidator_;
    std::shared_ptr<CategoryReconciling> categoryReconciler_;
    NotificationCenter* notificationCenter_;
    ErrorReporter errorReporter_;
    std::optional<NotificationCenter::ObserverToken> observer_;
    qint64 revision_ = 0;
    bool isReconciling_ = false;
    bool isStopped_ = false;
};

}  // namespace pellora
