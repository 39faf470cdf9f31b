/*
 * Builds the frame of the menu once and then fills it from the controller's present state.
 * Controller changes and calls to scheduleRedraw() go through one CompanionRedraw object to
 * redraw(), which decides the header's status, chooses the middle section, renews the footer and
 * reports the attention count. The constructor has to build header, middle host and footer before
 * its first redraw(), which uses their widgets unchecked. Only the middle is swapped later:
 * showMiddle() replaces it when its kind changes, and pipeline_ and setupArea_ are null unless
 * their kind is the one shown.
 */
#include "PelloraMac/UI/CompanionMenuBarView.h"

#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Shell/CompanionMacController.h"
#include "PelloraMac/UI/CompanionControllerObserver.h"
#include "PelloraMac/UI/CompanionElidedLabel.h"
#include "PelloraMac/UI/CompanionPipelinePanel.h"
#include "PelloraMac/UI/CompanionRedraw.h"
#include "PelloraMac/UI/CompanionSymbolMark.h"
#include "PelloraMac/UI/CompanionSymbols.h"
#include "PelloraMac/UI/CompanionWidgets.h"
#include "PelloraMac/Worker/CompanionMacWorker.h"
#include "platform/foundation/StartDetached.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

namespace pellora {

using CompanionWidgets::Font;
using CompanionWidgets::Tone;
using InstallerStatus = CompanionModelInstaller::Status;

namespace {

// Where the content of every part starts, from the window's leading edge.
constexpr int contentMargin = 16;

// A flat footer action exactly as wide as its text and the style's padding on either side: styles
// widen a short button to a minimum and centre its text, which set a short "Settings…" apart from
// "Quit Pellora". Returns the padding on one side, where the text starts.
int fitToText(QPushButton* button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.features = QStyleOptionButton::Flat;
    // Measured with the mnemonic flag because the button draws its text that way: an ampersand
    // that marks a shortcut letter takes no width of its own.
    const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
    // Measured around a text wider than any minimum, so that only the padding is left.
    constexpr int wide = 10000;
    // With a style that adds 12 pixels on each side, the answer is 10024 and the padding 24, so a
    // text 50 pixels wide gets a button of 74.
    const int padding
        = button->style()->sizeFromContents(QStyle::CT_PushButton, &option, QSize(wide, text.height()), button).width()
        - wide;
    // A style that answers with less than the text's width counts as no padding. An odd padding is
    // rounded down, so 25 gives 12 on each side.
    const int inset = std::max(0, padding) / 2;
    button->setFixedWidth(text.width() + 2 * inset);
    return inset;
}

// Wrapping text makes a widget's height depend on its width, which sizeHint() doesn't take into
// account. Both the scroll area and middleRoom() measure with this, so their sums agree.
int heightAt(const QWidget* widget, int width)
{
    return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Completes a text key: "quit" becomes "mac.companion.quit". The session's message keys are whole
// already and must not pass through here.
QString key(const QString& part)
{
    return QStringLiteral("mac.companion.") + part;
}

}  // namespace

// Scrolls what is too tall for the screen: as tall as its content at the window's width, at most
// the room it is given. Follows the content's layout as it changes.
class CompanionMenuBarView::FittedScrollArea final : public QScrollArea {
public:
    // The content must have its layout filled before it comes here, since it is measured at once.
    // The room function is called from this constructor too, so whatever it reads has to exist by
    // then.
    FittedScrollArea(QWidget* content, int width, std::function<int()> room, QWidget* parent)
        : QScrollArea(parent), width_(width), room_(std::move(room))
    {
        // A frame would take its lines out of the fixed height, and content that fits exactly
        // would then overflow by that much.
        setFrameShape(QFrame::NoFrame);
        // Lets the content follow the viewport's width, so its labels wrap at the window's width
        // instead of their own preferred one.
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The window's background, as if the content were not in a scroll area.
        viewport()->setAutoFillBackground(false);
        // Its height for the width, not the least height of its parts: wrapping labels would ask
        // for the height of their narrowest form and make a needless scroll bar.
        content->setSizePolicy(content->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
        // The area takes ownership of the content here, which is why the caller can create it
        // without a parent.
        setWidget(content);
        // Has to come after setWidget(), which turns the content's background filling on.
        content->setAutoFillBackground(false);
        content->installEventFilter(this);
        viewport()->installEventFilter(this);
        // Comes last because fit() measures widget(), which is null until setWidget() has run.
        fit();
    }

    void fit()
    {
        // Measured at the window's full width, not at the viewport's, which is narrower while a
        // scroll bar shows. The result therefore doesn't depend on whether the bar is there now.
        const int needed = heightAt(widget(), width_);
        // Content of 500 pixels with room for 400 gets 400 and a scroll bar; content of 300 gets
        // exactly 300 and none.
        const int fitted = std::min(needed, room_());
        // A scroll bar shown while the content was taller would narrow it for good: none while it fits.
        setVerticalScrollBarPolicy(needed > fitted ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        // A new height makes Qt lay out again, and a layout request leads back to fit(). Setting
        // the height only when it differs lets that round come to an end.
        if (minimumHeight() != fitted || maximumHeight() != fitted)
            setFixedHeight(fitted);
    }

protected:
    // A change deep in the content reaches the content itself, or (while its layout has not run
    // yet) only the viewport and this area.
    bool event(QEvent* event) override
    {
        const bool handled = QScrollArea::event(event);
        if (event->type() == QEvent::LayoutRequest)
            fit();
        return handled;
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool handled = QScrollArea::eventFilter(watched, event);
        // The content's layout has taken the change in by now.
        if ((watched == widget() || watched == viewport()) && event->type() == QEvent::LayoutRequest)
            fit();
        return handled;
    }

private:
    int width_;
    // Asked again at every fit, because the screen and the heights of header and footer can change
    // while the area is shown.
    std::function<int()> room_;
};

// The environment is kept by reference, so it must outlive the view, while the controller is
// shared. redraw_ is declared before observer_ and so initialised first; keep that order, because
// the observer's callback schedules through redraw_.
CompanionMenuBarView::CompanionMenuBarView(std::shared_ptr<CompanionMacController> controller, Actions actions,
                                           const CompanionViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)), actions_(std::move(actions)), environment_(environment),
      redraw_(new CompanionRedraw(this, [this] { redraw(); })), observer_(new CompanionControllerObserver(
                                                                    controller_, [this] { scheduleRedraw(); }, this))
{
    setObjectName(QStringLiteral("companion-menu"));
    // The height calculations in middleRoom() and FittedScrollArea take this width as given, so a
    // window that could be resized sideways would make them wrong.
    setFixedWidth(fixedWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addWidget(divider(this));
    // A host that stays in place lets showMiddle() swap the section without touching the outer
    // layout or its order.
    middleHost_ = new QWidget(this);
    middleHost_->setObjectName(QStringLiteral("companion-middle"));
    auto* middle = new QVBoxLayout(middleHost_);
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);
    layout->addWidget(middleHost_);
    layout->addWidget(divider(this));
    layout->addWidget(buildFooter());

    // Not every platform has a standard key for preferences, so this list can be empty. Ctrl+comma
    // is added unless the platform already lists it, which avoids a duplicate.
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Preferences);
    const QKeySequence controlComma(Qt::ControlModifier | Qt::Key_Comma);
    if (!keys.contains(controlComma))
        keys.append(controlComma);
    auto* settingsKeys = new QShortcut(this);
    settingsKeys->setKeys(keys);
    settingsKeys->setContext(Qt::WindowShortcut);
    // The same slot as the footer's button, so the keys also ask for the popup to be dismissed.
    connect(settingsKeys, &QShortcut::activated, this, &CompanionMenuBarView::openSettings);

    // Run directly rather than scheduled, so the texts and the middle section are there before the
    // first show. It also reports the first attention count, which means that action is called
    // while this constructor is still running.
    redraw();
}

CompanionMenuBarView::~CompanionMenuBarView() = default;

QWidget* CompanionMenuBarView::buildHeader()
{
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("companion-header"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(contentMargin, 14, contentMargin, 12);
    row->setSpacing(12);
    statusSymbol_ = new CompanionSymbolMark(header, QStringLiteral("companion-status-symbol"), 34);
    row->addWidget(statusSymbol_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    statusTitle_ = CompanionWidgets::label(header, QStringLiteral("companion-worker-status"), Font::headline);
    statusHint_
        = CompanionWidgets::label(header, QStringLiteral("companion-status-hint"), Font::caption, Tone::secondary);
    libraryProgress_
        = CompanionWidgets::label(header, QStringLiteral("companion-library-progress"), Font::caption, Tone::secondary);
    libraryProgress_->hide();
    texts->addWidget(statusTitle_);
    texts->addWidget(statusHint_);
    texts->addWidget(libraryProgress_);
    // Only the texts stretch: they take the width that the symbol and the pause button leave, and
    // the button's share as well while it is hidden.
    row->addLayout(texts, 1);
    row->addSpacing(8);
    pause_ = new QPushButton(header);
    pause_->setObjectName(QStringLiteral("companion-pause"));
    pause_->setFixedSize(30, 30);
    pause_->setIconSize(QSize(16, 16));
    row->addWidget(pause_, 0, Qt::AlignVCenter);
    // Only passes the wish on. The icon and the texts of the button are set in redraw() from the
    // worker's state, so they can't run ahead of it.
    connect(pause_, &QPushButton::clicked, this, [this] { controller_->togglePause(); });
    return header;
}

QWidget* CompanionMenuBarView::buildFooter()
{
    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("companion-footer"));
    // The column and the two lines below are kept as members because their margins depend on the
    // style and are set in alignFooterActions(), not here.
    footerColumn_ = new QVBoxLayout(footer);
    QVBoxLayout* column = footerColumn_;
    column->setSpacing(8);

    // The model and its state on one line, the sync line on its own: a state or a message of
    // several words gets the width it needs instead of wrapping into a narrow column.
    auto* line = new QHBoxLayout;
    modelLine_ = line;
    line->setSpacing(6);
    auto* cpu = new CompanionSymbolMark(footer, QStringLiteral("companion-model-symbol"), 14);
    cpu->setSymbol(QStringLiteral("cpu"));
    modelName_ = CompanionWidgets::elidedLabel(footer, QStringLiteral("companion-model-name"), 1, Font::caption,
                                               Tone::secondary);
    QLabel* dot
        = CompanionWidgets::label(footer, QStringLiteral("companion-model-separator"), Font::caption, Tone::tertiary);
    dot->setText(QString(QChar(0x00B7)));
    dot->setWordWrap(false);
    modelState_ = CompanionWidgets::elidedLabel(footer, QStringLiteral("companion-model-state"), 2, Font::caption,
                                                Tone::secondary);
    line->addWidget(cpu, 0, Qt::AlignTop);
    line->addWidget(modelName_, 0, Qt::AlignTop);
    line->addWidget(dot, 0, Qt::AlignTop);
    // The state takes the rest of the line, while the name and the dot keep to the width they ask
    // for.
    line->addWidget(modelState_, 1, Qt::AlignTop);
    column->addLayout(line);

    auto* sync = new QHBoxLayout;
    syncLine_ = sync;
    sync->setSpacing(6);
    syncSymbol_ = new CompanionSymbolMark(footer, QStringLiteral("companion-sync-symbol"), 14);
    syncText_
        = CompanionWidgets::elidedLabel(footer, QStringLiteral("companion-sync"), 2, Font::caption, Tone::secondary);
    sync->addWidget(syncSymbol_, 0, Qt::AlignTop);
    sync->addWidget(syncText_, 1, Qt::AlignTop);
    column->addLayout(sync);

    // The ellipsis is added in code, so the catalog's text has to come without one.
    QPushButton* settings = settings_
        = CompanionWidgets::button(footer, QStringLiteral("companion-settings"),
                                   environment_.text(key(QStringLiteral("settings"))) + QChar(0x2026), Font::callout);
    QPushButton* quit = quit_ = CompanionWidgets::button(footer, QStringLiteral("companion-quit"),
                                                         environment_.text(key(QStringLiteral("quit"))), Font::callout);
    for (QPushButton* button : {settings, quit}) {
        button->setFlat(true);
        column->addWidget(button, 0, Qt::AlignLeft);
    }
    // Needs both buttons and both lines, and the buttons flat already, so it can't move further
    // up.
    alignFooterActions();
    connect(settings, &QPushButton::clicked, this, &CompanionMenuBarView::openSettings);
    // Ctrl+Q is the window's: the shell gives every window the quit keys.
    connect(quit, &QPushButton::clicked, this, [this] {
        // Actions may be left empty, and calling an empty std::function throws.
        if (actions_.quit)
            actions_.quit();
    });
    return footer;
}

// The actions' texts start where the content does: the column moves towards the edge by the
// style's padding around a button's text, and the two lines above move back in by as much.
void CompanionMenuBarView::alignFooterActions()
{
    // The larger of the two paddings serves both buttons, because they share one column and so one
    // margin.
    int inset = 0;
    for (QPushButton* button : {settings_, quit_})
        inset = std::max(inset, fitToText(button));
    // Keeps the column's margin from going negative. With a padding of 20 the inset becomes 16 and
    // the margin 0: the lines start at 16, the buttons' texts at 20.
    inset = std::min(inset, contentMargin);
    // With an inset of 12 the column starts at 4: the buttons' texts begin at 4 + 12 = 16, and so
    // do the two lines, which are moved in by 12.
    footerColumn_->setContentsMargins(contentMargin - inset, 10, contentMargin, 10);
    for (QHBoxLayout* line : {modelLine_, syncLine_})
        line->setContentsMargins(inset, 0, 0, 0);
}

void CompanionMenuBarView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The padding belongs to the style, so both the buttons' fixed widths and the margins have to
    // be measured again.
    if (event->type() == QEvent::StyleChange)
        alignFooterActions();
}

void CompanionMenuBarView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored. It isn't an opening of the menu, so nothing is started for it.
    if (!event->spontaneous())
        runAppearanceActions();
}

void CompanionMenuBarView::runAppearanceActions()
{
    CompanionMacController& controller = *controller_;
    // Runs at every opening and not just at the first, so start() is called many times while the
    // app runs.
    controller.start();
    // The menu opens all the same when it fails; what is left is imported at the next opening.
    controller.importInbox();
    controller.refreshLoginItemState();
    // Held weakly, so that a refresh which hasn't begun yet doesn't keep a discarded session
    // alive.
    const std::weak_ptr<CompanionSession> weakSession = controller.sharedSession();
    // Bound to the controller: closing the menu at once does not stop the check with the cloud.
    startDetached(&controller, "menu refresh", [weakSession](std::stop_token) -> QCoro::Task<void> {
        // The locked pointer lives until the end of this block and so across the wait: the session
        // can't be destroyed in the middle of its own refresh. If it is gone already, the task
        // ends without doing anything.
        if (const std::shared_ptr<CompanionSession> session = weakSession.lock()) {
            const CompanionSession::Task refresh = session->refresh();
            co_await refresh;
        }
    });
}

void CompanionMenuBarView::scheduleRedraw()
{
    redraw_->schedule();
}

CompanionDashboardStatus::Facts CompanionMenuBarView::facts(const CompanionMacController& controller,
                                                            std::function<int()> activeCount)
{
    const CompanionSession& session = controller.session();
    const CompanionMacWorker& worker = session.worker();
    // Filled by position, with several booleans side by side: a change of order here or in Facts
    // would still compile and swap their meanings.
    return {controller.preparing(), controller.isModelReady(), controller.isSelectedMac(), session.messageKey(),
            worker.isPaused(),      worker.stateKey(),         worker.isRunning(),         std::move(activeCount)};
}

QString CompanionMenuBarView::modelStatusText() const
{
    CompanionMacController& controller = *controller_;
    // Readiness is asked first and outranks whatever the installer reports. The rest only explains
    // why the model isn't ready.
    if (controller.isModelReady())
        return environment_.text(key(QStringLiteral("modelReady")));
    const CompanionSummaryModel model(controller.selectedModelID(), controller.catalog());
    // Only a model with a descriptor has an installer to ask. Without one the controller names the
    // text itself, at the end.
    if (const std::optional<CompanionModelDescriptor>& descriptor = model.descriptor()) {
        const CompanionModelInstaller& installer = controller.installer(*descriptor);
        switch (installer.status()) {
        case InstallerStatus::verifying: return environment_.text(key(QStringLiteral("verifying")));
        case InstallerStatus::downloading:
            return environment_.text(key(QStringLiteral("downloading"))) + QLatin1Char(' ')
                + environment_.formatter().percent(installer.progress());
        // The remaining states, a paused download among them, read as a missing model, since the
        // model is known not to be ready here.
        default: return environment_.text(key(QStringLiteral("modelMissing")));
        }
    }
    return environment_.text(key(controller.systemModelStatusKey()));
}

void CompanionMenuBarView::redraw()
{
    const CompanionMacController& controller = *controller_;
    const CompanionMacWorker& worker = controller.session().worker();
    const bool preparing = controller.preparing();
    // Both are needed: a Mac with a ready model that isn't the chosen one still gets the set-up
    // checklist.
    const bool setUp = controller.isModelReady() && controller.isSelectedMac();

    // One snapshot per redraw serves the header and the tray's count.
    std::optional<CompanionPipelineSnapshot> snapshot;
    // Taken at the first call, which is the status decision if it asks for the active count, or
    // else the attention count at the end. Both then see the same moment. The returned reference
    // is valid only during this redraw.
    const auto pipeline = [&]() -> const CompanionPipelineSnapshot& {
        if (!snapshot)
            snapshot = controller.pipelineSnapshot();
        return *snapshot;
    };
    // The callback refers to local variables of this redraw, so the facts must not be kept beyond
    // it.
    const CompanionDashboardStatus shown
        = CompanionDashboardStatus::decide(facts(controller, [&] { return pipeline().activeCount(); }));
    statusSymbol_->setSymbol(shown.symbol,
                             shown.warning ? std::optional<QColor>(CompanionSymbols::warningColor()) : std::nullopt);
    statusTitle_->setText(environment_.text(key(shown.title)));
    statusHint_->setText(CompanionWidgets::unbrokenWords(environment_.text(key(shown.hint))));
    // Shown with a warning, or when the set-up checklist is in the middle. A Mac that is set up
    // and has nothing to warn about shows the title alone, and so does one that is preparing.
    statusHint_->setVisible(shown.warning || (!preparing && !setUp));
    const SlicedLibraryPass& pass = controller.libraryPass();
    if (pass.isProgressDue())
        libraryProgress_->setText(
            environment_.text(key(QStringLiteral("libraryPass.") + pass.kind()), pass.slicesDone()));
    libraryProgress_->setVisible(pass.isProgressDue());

    // The same condition as for the pipeline in the middle: there is nothing to pause during
    // preparation or set-up.
    pause_->setVisible(!preparing && setUp);
    const bool paused = worker.isPaused();
    // The icon and the text name what a click will do, not the present state: a paused worker
    // shows the play symbol and "resume".
    pause_->setIcon(
        CompanionSymbols::icon(paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"), style()));
    const QString pauseText = environment_.text(key(paused ? QStringLiteral("resume") : QStringLiteral("pause")));
    pause_->setToolTip(CompanionWidgets::toolTipText(pauseText));
    // The button carries only an icon, so a screen reader has no other text to read out.
    pause_->setAccessibleName(pauseText);

    // Preparation outranks the rest, so a Mac that is already set up also shows the progress line
    // while its models are prepared.
    showMiddle(preparing ? Middle::preparing : setUp ? Middle::pipeline : Middle::setup);
    if (pipeline_) {
        // The panel follows the sessions itself; the model's business is the controller's.
        const bool busy = controller.isModelBusy();
        // This function runs for many kinds of change; comparing with the last value spares the
        // panel a redraw when the model's state is the same.
        if (busy != lastModelBusy_)
            pipeline_->scheduleRedraw();
        lastModelBusy_ = busy;
    }

    // A downloaded model's name is its own; the system model's is a phrase of the catalog.
    const CompanionSummaryModel model(controller.selectedModelID(), controller.catalog());
    modelName_->setFullText(model.kind() == CompanionSummaryModel::Kind::downloaded
                                ? model.displayName()
                                : environment_.text(key(QStringLiteral("foundationModels.name"))));
    modelState_->setFullText(modelStatusText());
    updateSyncLine();
    // The header and the footer may have grown or shrunk with their texts.
    if (setupArea_)
        setupArea_->fit();

    // The first redraw reports even a count of 0, because countReported_ is still false. After
    // that 0, 0, 3 reports only the 3.
    const qint64 count = qint64(pipeline().attention.size());
    if (count != attentionCount_ || !countReported_) {
        // Stored before the callback runs, so a redraw that the callback sets off finds the new
        // count and doesn't report it again.
        attentionCount_ = count;
        countReported_ = true;
        if (actions_.attentionCountChanged)
            actions_.attentionCountChanged(count);
    }
}

void CompanionMenuBarView::showMiddle(Middle middle)
{
    // middle_ starts out as setup, so without hasMiddle_ the first request for the set-up section
    // would look done and leave the middle empty.
    if (hasMiddle_ && middle == middle_)
        return;
    hasMiddle_ = true;
    middle_ = middle;
    if (middleContent_) {
        // Replaced outside any signal of its own: deleted on a later turn.
        middleContent_->hide();
        // Taken out of the layout now, since the old section exists until its later deletion and
        // would otherwise sit beside the new one.
        middleHost_->layout()->removeWidget(middleContent_);
        middleContent_->deleteLater();
        middleContent_ = nullptr;
    }
    // Both are cleared before the switch because the old section still exists for a while, and
    // redraw() must not take it for the present one. The matching case sets its own again.
    pipeline_ = nullptr;
    setupArea_ = nullptr;

    switch (middle) {
    case Middle::preparing: {
        auto* row = new QWidget(middleHost_);
        row->setObjectName(QStringLiteral("companion-preparing"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(contentMargin, contentMargin, contentMargin, contentMargin);
        layout->setSpacing(10);
        auto* spinner = new QProgressBar(row);
        spinner->setObjectName(QStringLiteral("companion-preparing-progress"));
        // An empty range turns the bar into a busy indicator, as the length of the preparation
        // isn't known here.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(24, 8);
        QLabel* text
            = CompanionWidgets::label(row, QStringLiteral("companion-preparing-text"), Font::callout, Tone::secondary);
        text->setText(environment_.text(key(QStringLiteral("preparing"))));
        spinner->setAccessibleName(text->text());
        layout->addWidget(spinner, 0, Qt::AlignVCenter);
        layout->addWidget(text, 1);
        middleContent_ = row;
        break;
    }
    case Middle::pipeline: {
        // The panel's callbacks don't keep the controller alive. Once it is gone they answer with
        // an empty snapshot and "not busy".
        const std::weak_ptr<CompanionMacController> weak = controller_;
        CompanionPipelinePanel::Sources sources{controller_->sharedSession(),
                                                [weak] {
                                                    const std::shared_ptr<CompanionMacController> held = weak.lock();
                                                    return held ? held->pipelineSnapshot()
                                                                : CompanionPipelineSnapshot{};
                                                },
                                                [weak] {
                                                    const std::shared_ptr<CompanionMacController> held = weak.lock();
                                                    return held && held->isModelBusy();
                                                }};
        pipeline_ = new CompanionPipelinePanel(std::move(sources), environment_, middleHost_);
        // Noted along with the new panel, so that the comparison in redraw(), which follows at
        // once, doesn't ask it to redraw for a change it never saw.
        lastModelBusy_ = controller_->isModelBusy();
        middleContent_ = pipeline_;
        break;
    }
    case Middle::setup: {
        // Created without a parent: the scroll area below takes it over.
        auto* padded = new QWidget;
        padded->setObjectName(QStringLiteral("companion-setup-content"));
        auto* layout = new QVBoxLayout(padded);
        layout->setContentsMargins(contentMargin, contentMargin, contentMargin, contentMargin);
        // Turns null when the view is destroyed, so the panel's action can be called late without
        // harm.
        const QPointer<CompanionMenuBarView> view(this);
        CompanionSetupPanel::Actions setupActions{[view] {
                                                      if (view)
                                                          view->openSettings();
                                                  },
                                                  actions_.modelPicker};
        layout->addWidget(new CompanionSetupPanel(controller_, std::move(setupActions), environment_, padded));
        // Its constructor calls middleRoom(), which needs header and footer in the outer layout
        // already. Capturing this is fine, because the area is a descendant of the view.
        setupArea_ = new FittedScrollArea(
            padded, fixedWidth, [this] { return middleRoom(); }, middleHost_);
        setupArea_->setObjectName(QStringLiteral("companion-setup-area"));
        middleContent_ = setupArea_;
        break;
    }
    }
    middleHost_->layout()->addWidget(middleContent_);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    middleContent_->show();
}

int CompanionMenuBarView::middleRoom() const
{
    const QScreen* shownOn = screen();
    // An area given by the environment comes before the real screen. With neither, or with an
    // empty one, the middle section isn't limited at all.
    const QRect area = environment_.screenArea ? environment_.screenArea(this)
        : shownOn                              ? shownOn->availableGeometry()
                                               : QRect();
    if (area.isEmpty())
        return QWIDGETSIZE_MAX;
    int besides = 0;
    // Adds up the header, the footer and the two dividers. The middle host is left out, since its
    // height is what is being worked out.
    for (int index = 0; index < layout()->count(); ++index)
        if (const QWidget* part = layout()->itemAt(index)->widget(); part && part != middleHost_)
            besides += heightAt(part, fixedWidth);
    // On a screen area 800 high with 180 for the other parts, 800 - 48 - 180 leaves 572. On one of
    // 300 only 72 would be left, so the minimum of 120 applies.
    return std::max(minimumMiddleRoom, area.height() - screenReserve - besides);
}

void CompanionMenuBarView::updateSyncLine()
{
    const CompanionSession& session = controller_->session();
    const std::optional<Date>& lastSync = session.lastSync();
    // A time alone isn't enough: after a lost connection it would make an old sync look current.
    // In that case the session's message is shown instead.
    if (lastSync && session.messageKey() == QLatin1String("companion.connected")) {
        syncSymbol_->setSymbol(QStringLiteral("checkmark.icloud"));
        syncText_->setFullText(environment_.formatter().shortTime(*lastSync));
        syncText_->setHelpText(environment_.text(key(QStringLiteral("lastSync"))));
        // The label is kept between redraws, so each branch sets its colour, and a warning colour
        // from before doesn't stay.
        CompanionWidgets::setTone(syncText_, Tone::secondary);
        return;
    }
    // A warning only if a sync has worked before. A Mac that has never synced gets the same symbol
    // and message in the ordinary colour.
    syncSymbol_->setSymbol(QStringLiteral("icloud.slash"),
                           lastSync ? std::optional<QColor>(CompanionSymbols::warningColor()) : std::nullopt);
    syncText_->setFullText(environment_.text(session.messageKey()));
    // The help text explains the time of the last sync and would be wrong beside a message.
    syncText_->setHelpText(QString());
    if (lastSync)
        CompanionWidgets::setColor(syncText_, CompanionSymbols::warningColor());
    else
        CompanionWidgets::setTone(syncText_, Tone::secondary);
}

void CompanionMenuBarView::openSettings()
{
    if (actions_.openSettings)
        actions_.openSettings();
    // Sent after the settings action has returned, and also when no such action was given.
    emit dismissRequested();
}

}  // namespace pellora
