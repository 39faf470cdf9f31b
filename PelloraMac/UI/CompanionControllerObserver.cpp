/*
 * Funnels the change signals of several connected objects into one callback. Connections to the
 * controller and its session are made once, in the constructor; those to the worker, its failure
 * store, the phone sessions and the installers are recorded in members_ and rebuilt when a signal
 * says that one of these was replaced. Whatever its source, a change ends in notify(), which
 * passes on nothing about what changed, so the callback has to read the state again for itself.
 */
#include "PelloraMac/UI/CompanionControllerObserver.h"

#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Shell/CompanionMacController.h"
#include "PelloraMac/Worker/CompanionFailureStore.h"
#include "PelloraMac/Worker/CompanionMacWorker.h"

#include <array>

namespace pellora {

namespace {

// What a session's part of the derived states and the pipeline reads.
constexpr std::array sessionSignals{
    &CompanionSession::messageKeyChanged,
    &CompanionSession::lastSyncChanged,
    &CompanionSession::connectionStateChanged,
    &CompanionSession::isStoppedChanged,
    &CompanionSession::cacheChanged,
    &CompanionSession::pendingChanged,
    &CompanionSession::busyIDsChanged,
    &CompanionSession::isDisconnectingMacChanged,
    &CompanionSession::intakeEntriesChanged,
    &CompanionSession::receivedIntakesChanged,
    &CompanionSession::articleTitlesChanged,
    &CompanionSession::clientIdentityChanged,
    &CompanionSession::automaticOverrideChanged,
    &CompanionSession::pairingStatusChanged,
};

// std::array deduces one element type from its entries, so a signal with other parameters cannot
// join this list and needs a connect of its own.
constexpr std::array workerSignals{
    &CompanionMacWorker::isPausedChanged,
    &CompanionMacWorker::stateKeyChanged,
    &CompanionMacWorker::isRunningChanged,
    &CompanionMacWorker::modelReadyChanged,
    &CompanionMacWorker::modelChanged,
    &CompanionMacWorker::systemModelAvailabilityChanged,
    &CompanionMacWorker::runningRequestIDChanged,
    &CompanionMacWorker::runningClientDeviceIDChanged,
};

}  // namespace

CompanionControllerObserver::CompanionControllerObserver(std::shared_ptr<CompanionMacController> controller,
                                                         std::function<void()> changed, QObject* parent)
    : QObject(parent), controller_(std::move(controller)), changed_(std::move(changed))
{
    CompanionMacController* observed = controller_.get();
    for (auto signal :
         {&CompanionMacController::startedChanged, &CompanionMacController::preparingChanged,
          &CompanionMacController::changingSettingsChanged, &CompanionMacController::loginEnabledChanged,
          &CompanionMacController::loginNeedsApprovalChanged, &CompanionMacController::selectedModelIDChanged,
          &CompanionMacController::noticeKeyChanged, &CompanionMacController::exportingLegacyLibraryChanged,
          &CompanionMacController::isShuttingDownChanged, &CompanionMacController::startupChanged,
          &CompanionMacController::modelOperationChanged, &CompanionMacController::libraryPassChanged})
        connect(observed, signal, this, &CompanionControllerObserver::notify);
    // Rewiring comes before the callback, so a change that the callback sets off in a new
    // installer is already observed.
    connect(observed, &CompanionMacController::installersChanged, this, [this] {
        observeMembers();
        notify();
    });
    CompanionSession* session = &controller_->session();
    for (auto signal : sessionSignals)
        connect(session, signal, this, &CompanionControllerObserver::notify);
    // The worker and the phone sessions are both reached through the session, so either signal can
    // leave the recorded connections out of date.
    for (auto signal : {&CompanionSession::workerChanged, &CompanionSession::macClientSessionsChanged})
        connect(session, signal, this, [this] {
            observeMembers();
            notify();
        });
    observeMembers();
}

CompanionControllerObserver::~CompanionControllerObserver() = default;

// Drops the recorded connections and connects afresh to what the controller holds now. Starting
// from nothing means an object that stayed is not connected twice, which would call the callback
// twice for one change.
void CompanionControllerObserver::observeMembers()
{
    // A connection whose sender is already destroyed may be passed here too: Qt then just reports
    // that nothing was disconnected.
    for (const QMetaObject::Connection& connection : members_)
        disconnect(connection);
    members_.clear();
    const CompanionSession& session = controller_->session();
    const CompanionMacWorker* worker = &session.worker();
    for (auto signal : workerSignals)
        members_.push_back(connect(worker, signal, this, &CompanionControllerObserver::notify));
    members_.push_back(connect(&worker->failures(), &CompanionFailureStore::recordsChanged, this,
                               &CompanionControllerObserver::notify));
    // Phone sessions get the same list as the main session, but their own workerChanged and
    // macClientSessionsChanged are not followed.
    for (const std::shared_ptr<CompanionSession>& phone : session.macClientSessions()) {
        for (auto signal : sessionSignals)
            members_.push_back(connect(phone.get(), signal, this, &CompanionControllerObserver::notify));
    }
    for (const auto& [id, installer] : controller_->installers()) {
        for (auto signal : {&CompanionModelInstaller::statusChanged, &CompanionModelInstaller::progressChanged})
            members_.push_back(connect(installer.get(), signal, this, &CompanionControllerObserver::notify));
    }
}

}  // namespace pellora
