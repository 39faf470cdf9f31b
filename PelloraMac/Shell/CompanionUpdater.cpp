/*
 * Sits between the update framework and the app as the framework's delegate. Framework callbacks
 * and can-check notices end in two setters that emit a signal only on a real change. A relaunch
 * request instead starts a detached task that awaits the shutdown and then either relaunches or
 * shows an alert.
 */
#include "PelloraMac/Shell/CompanionUpdater.h"

#include "PelloraMac/Shell/AppLaunchMode.h"
#include "PelloraMac/Shell/AppLocalization.h"
#include "platform/foundation/EventLoop.h"
#include "platform/foundation/StartDetached.h"

#include <QPointer>

namespace pellora {

bool CompanionUpdater::isEnabled(const QStringList& arguments, const QProcessEnvironment& environment, bool hasTestCase)
{
    return !AppLaunchMode::isUITesting(arguments)
        && !environment.contains(QString::fromLatin1(AppLaunchMode::testConfigurationKey))
        && !environment.contains(QString::fromLatin1(AppLaunchMode::testBundleKey))
        && !AppLaunchMode::isPreview(environment) && !hasTestCase;
}

CompanionUpdater::CompanionUpdater(std::shared_ptr<SoftwareUpdater> framework, Seams seams, QObject* parent)
    : QObject(parent), framework_(std::move(framework)), seams_(std::move(seams))
{
    // The delegate and the profile setting are in place before start(), so nothing the framework
    // does once started can miss them.
    framework_->setDelegate(this);
    framework_->setSendsSystemProfile(false);
    // Notices may come from any thread: they reach the wrapper on the main thread, if it still exists.
    framework_->observeCanCheckForUpdates([self = QPointer<CompanionUpdater>(this)](bool value) {
        // The QPointer is tested inside the posted closure, on the main thread, because the
        // wrapper can be destroyed between the notice and its delivery.
        EventLoop::postToMainThread([self, value] {
            if (self)
                self->setCanCheckForUpdates(value);
        });
    });
    framework_->start();
}

CompanionUpdater::~CompanionUpdater()
{
    // The framework is shared and may outlive this object, so it must not keep a pointer to it.
    framework_->setDelegate(nullptr);
}

void CompanionUpdater::willShowUpdate(bool userInitiated)
{
    // A check the user started already shows its result, so only a scheduled find raises the flag;
    // a user-initiated one also clears a flag left from before.
    setUpdateAvailable(!userInitiated);
}

void CompanionUpdater::didGiveUserAttentionToUpdate()
{
    setUpdateAvailable(false);
}

void CompanionUpdater::willFinishUpdateSession()
{
    setUpdateAvailable(false);
}

bool CompanionUpdater::shouldPostponeRelaunch(std::function<void()> relaunch)
{
    startDetached(this, "update relaunch", [this, relaunch](std::stop_token stop) -> QCoro::Task<void> {
        // Looked up when the relaunch is due, not at construction, so the controller current at
        // that moment is the one shut down. With none there is nothing to wait for.
        const auto shutdown = seams_.currentShutdown ? seams_.currentShutdown() : nullptr;
        if (!shutdown) {
            relaunch();
            co_return;
        }
        auto shuttingDown = shutdown();
        const CompanionShutdownResult result = co_await std::move(shuttingDown);
        // Both drained and durableRestart let the relaunch go ahead; only blocked keeps the app
        // running.
        if (result != CompanionShutdownResult::blocked) {
            relaunch();
            co_return;
        }
        if (stop.stop_requested() || !seams_.showAlert)
            co_return;
        auto alert = seams_.showAlert(AppLocalization::localized("mac.companion.updateBlocked"),
                                      AppLocalization::localized("mac.companion.updateBlockedHint"));
        co_await std::move(alert);
    });
    // The answer is true even when no controller exists, because the task above calls relaunch
    // itself; false would leave two parties relaunching.
    return true;
}

void CompanionUpdater::setCanCheckForUpdates(bool value)
{
    if (value == canCheckForUpdates_)
        return;
    canCheckForUpdates_ = value;
    emit canCheckForUpdatesChanged(value);
}

void CompanionUpdater::setUpdateAvailable(bool value)
{
    if (value == updateAvailable_)
        return;
    updateAvailable_ = value;
    emit updateAvailableChanged(value);
}

}  // namespace pellora
