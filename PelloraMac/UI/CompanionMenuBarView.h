#pragma once

#include "PelloraMac/UI/CompanionDashboardStatus.h"
#include "PelloraMac/UI/CompanionSetupPanel.h"
#include "PelloraMac/UI/CompanionViewEnvironment.h"

#include <QWidget>
#include <functional>
#include <memory>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace pellora {

class CompanionControllerObserver;
class CompanionElidedLabel;
class CompanionMacController;
class CompanionPipelinePanel;
class CompanionRedraw;
class CompanionSymbolMark;

// The companion's dashboard, the content of the menu's popup (or of the app's window): a header
// with what this Mac is doing or waiting for and the pause button; the progress line while models
// are prepared, the set-up checklist until this Mac is ready and chosen, or the pipeline of
// requests; a footer with the model, the cloud line, settings and quit. Keeps nothing of its own:
// it reads the controller, its session and the worker at each redraw.
//
// Each time it is shown it starts the controller, imports the shared inbox, refreshes the login
// item's state and asks the session for a refresh. It also keeps the tray's attention count up to
// date while hidden.
class CompanionMenuBarView final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> openSettings;  // one settings window, raised and activated
        std::function<void()> quit;          // the app's orderly quit
        std::function<void(qint64)> attentionCountChanged;
        CompanionSetupPanel::ModelPicker modelPicker;  // for the set-up's model step
    };
    enum class Middle { preparing, pipeline, setup };

    static constexpr int fixedWidth = 348;
    // Of the screen's height, what the window's frame (or the popup's distance from the screen's
    // edges) takes; and the least a middle section that scrolls is given, on any screen.
    static constexpr int screenReserve = 48;
    static constexpr int minimumMiddleRoom = 120;

    CompanionMenuBarView(std::shared_ptr<CompanionMacController> controller, Actions actions,
                         const CompanionViewEnvironment& environment, QWidget* parent = nullptr);
    ~CompanionMenuBarView() override;

    // What each show runs: start, the inbox import unless shutting down, the login item's state,
    // and a session refresh left to run on its own.
    void runAppearanceActions();

    // What the header's status is decided from; `activeCount` is asked only when nothing else decides.
    static CompanionDashboardStatus::Facts facts(const CompanionMacController& controller,
                                                 std::function<int()> activeCount);
    // The footer's model state: ready, the download's progress, or why the model is missing.
    QString modelStatusText() const;
    Middle middle() const { return middle_; }
    qint64 attentionCount() const { return attentionCount_; }

public slots:
    void scheduleRedraw();

signals:
    // The settings window opened from here: a popup gets out of its way.
    void dismissRequested();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class FittedScrollArea;

    QWidget* buildHeader();
    QWidget* buildFooter();
    void alignFooterActions();
    void redraw();
    void showMiddle(Middle middle);
    // The height the screen leaves the middle section besides the header and the footer.
    int middleRoom() const;
    void updateSyncLine();
    void openSettings();

    std::shared_ptr<CompanionMacController> controller_;
    Actions actions_;
    const CompanionViewEnvironment& environment_;
    CompanionRedraw* redraw_;
    CompanionControllerObserver* observer_;

    Middle middle_ = Middle::setup;
    bool hasMiddle_ = false;
    bool lastModelBusy_ = false;
    qint64 attentionCount_ = 0;
    bool countReported_ = false;

    CompanionSymbolMark* statusSymbol_ = nullptr;
    QLabel* statusTitle_ = nullptr;
    QLabel* statusHint_ = nullptr;
    QLabel* libraryProgress_ = nullptr;  // a library pass that runs for a while
    QPushButton* pause_ = nullptr;
    QWidget* middleHost_ = nullptr;
    QWidget* middleContent_ = nullptr;
    CompanionPipelinePanel* pipeline_ = nullptr;
    FittedScrollArea* setupArea_ = nullptr;
    CompanionElidedLabel* modelName_ = nullptr;
    CompanionElidedLabel* modelState_ = nullptr;
    CompanionSymbolMark* syncSymbol_ = nullptr;
    CompanionElidedLabel* syncText_ = nullptr;
    QVBoxLayout* footerColumn_ = nullptr;
    QHBoxLayout* modelLine_ = nullptr;
    QHBoxLayout* syncLine_ = nullptr;
    QPushButton* settings_ = nullptr;
    QPushButton* quit_ = nullptr;
};

}  // namespace pellora
