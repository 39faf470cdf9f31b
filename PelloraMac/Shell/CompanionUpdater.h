#pragma once

#include "PelloraMac/Shell/CompanionShutdownResult.h"
#include "PelloraMac/Shell/SoftwareUpdater.h"

#include <QCoroTask>
#include <QObject>
#include <QProcessEnvironment>
#include <QStringList>
#include <functional>
#include <memory>

namespace pellora {

// The app's one contact with the update framework: mirrors its can-check flag and whether a
// scheduled check found an update, and holds back the relaunch after an installed update until
// the companion has shut down through its controller; a blocked shutdown shows an alert and the
// relaunch does not happen. Main thread only.
class CompanionUpdater final : public QObject, private SoftwareUpdater::Delegate {
    Q_OBJECT

public:
    // How the wrapper reaches what it does not own.
    struct Seams {
        // The current controller's shutdown; empty when there is no controller.
        std::function<std::function<QCoro::Task<CompanionShutdownResult>()>()> currentShutdown;
        // Shows a modal alert (message, informative text) and ends once it is dismissed.
        std::function<QCoro::Task<void>(QString, QString)> showAlert;
    };

    // False under UI testing, with a test configuration or test bundle, in previews, or when the
    // process runs the test suite.
    static bool isEnabled(const QStringList& arguments, const QProcessEnvironment& environment, bool hasTestCase);

    CompanionUpdater(std::shared_ptr<SoftwareUpdater> framework, Seams seams, QObject* parent = nullptr);
    ~CompanionUpdater() override;

    SoftwareUpdater& controller() const { return *framework_; }
    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    bool updateAvailable() const { return updateAvailable_; }

signals:
    void canCheckForUpdatesChanged(bool value);
    void updateAvailableChanged(bool value);

private:
    bool supportsGentleScheduledUpdateReminders() const override { return true; }
    void willShowUpdate(bool userInitiated) override;
    void didGiveUserAttentionToUpdate() override;
    void willFinishUpdateSession() override;
    bool shouldPostponeRelaunch(std::function<void()> relaunch) override;

    void setCanCheckForUpdates(bool value);
    void setUpdateAvailable(bool value);

    std::shared_ptr<SoftwareUpdater> framework_;
    Seams seams_;
    bool canCheckForUpdates_ = false;
    bool updateAvailable_ = false;
};

}  // namespace pellora
