#pragma once

#include "PelloraShareCore/ShareSupport/ShareExtensionFinishAction.h"
#include "PelloraShareCore/ShareSupport/ShareFlowCoordinator.h"
#include "PelloraShareCore/ShareSupport/ShareSheetDismissPolicy.h"
#include "PelloraShareCore/SharedItems/SharedItemParser.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/TaskHandle.h"

#include <QTimer>
#include <QWidget>
#include <chrono>
#include <optional>
#include <stop_token>

class QLabel;
class QProgressBar;
class QPushButton;

namespace pellora {

class ShareCoverView;

// The desktop share sheet: one window per share, driving one ShareFlowCoordinator. It shows the
// card, the status line and the close button as the share sheet values say, Save while the draft
// is ready and Retry with the recovery texts after a failure. Preparing stays on screen at least
// as long as the celebration policy asks; once saved and the flow can finish, the window closes
// itself after the dismiss delay.
//
// A save is never cancelled: closing is refused while the flow is busy (committing, saving or
// handing off), since a cancel after the saver succeeded would hide a saved bookmark. Closing ends
// the share with complete once saved, cancel before. Page texts are shown as plain text.
class ShareSheetWindow final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        std::chrono::milliseconds dismissDelay = ShareSheetDismissPolicy::shortDismissDelay;
    };

    // `coordinator` and `clock` must outlive the window; the clock dates the preparing phase.
    ShareSheetWindow(ShareFlowCoordinator& coordinator, SharedItemPayload payload, const Clock& clock, Options options,
                     QWidget* parent = nullptr);
    ShareSheetWindow(ShareFlowCoordinator& coordinator, SharedItemPayload payload, const Clock& clock)
        : ShareSheetWindow(coordinator, std::move(payload), clock, Options{})
    {}
    ~ShareSheetWindow() override;

    // Starts preparing the shared item.
    void start();
    // Draws the flow as it stands now (the timers and the coordinator's signals call it).
    void render();
    // The close button: refused while busy.
    void requestClose();

    std::optional<ShareExtensionFinishAction> finishAction() const { return finishAction_; }

signals:
    void finished(ShareExtensionFinishAction action);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool isBusy() const;
    void save();
    void retry();
    void persist();
    void finish(ShareExtensionFinishAction action);

    ShareFlowCoordinator& coordinator_;
    SharedItemPayload payload_;
    const Clock& clock_;
    Options options_;
    std::optional<Date> preparingSince_;
    std::optional<ShareExtensionFinishAction> finishAction_;
    std::stop_source beginStop_;
    std::optional<TaskHandle<>> beginTask_;
    std::optional<TaskHandle<>> persistTask_;
    QTimer celebrationTimer_;
    QTimer dismissTimer_;

    ShareCoverView* cover_;
    QLabel* title_;
    QLabel* headline_;
    QLabel* snippet_;
    QLabel* badges_;
    QProgressBar* shimmer_;
    QLabel* statusSymbol_;
    QLabel* status_;
    QProgressBar* statusProgress_;
    QLabel* recoveryTitle_;
    QLabel* recoveryGuidance_;
    QPushButton* saveButton_;
    QPushButton* retryButton_;
    QPushButton* closeButton_;
};

}  // namespace pellora
