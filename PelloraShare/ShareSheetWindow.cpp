/*
 * Shows one shared page as a card with Save, Retry and Close, and ends with a single finish
 * action. The window keeps little state of its own: clicks go to the coordinator, whose change
 * signals lead back to render, which rebuilds the whole view from the current state. A first timer
 * calls render again when a short "preparing" display has lasted long enough, and a second closes
 * the sheet some time after a save. The button, the window frame and the dismiss timer all end in
 * finish.
 */
#include "PelloraShare/ShareSheetWindow.h"

#include "PelloraShare/ShareCoverView.h"
#include "PelloraShareCore/ShareSupport/ShareL10n.h"
#include "PelloraShareCore/ShareSupport/SharePageCardPresentation.h"
#include "PelloraShareCore/ShareSupport/ShareSaveCelebrationPolicy.h"
#include "PelloraShareCore/ShareSupport/ShareSheetChromePresentation.h"
#include "PelloraShareCore/ShareSupport/ShareSheetMetrics.h"
#include "PelloraShareCore/ShareSupport/ShareStatusPresentation.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace pellora {

namespace {

using Displayed = ShareSaveCelebrationPolicy::DisplayedPhase;

QLabel* plainLabel(const char* name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);  // page titles and descriptions are outside input
    label->setWordWrap(true);
    return label;
}

QPushButton* button(const char* name, const char* key, QWidget* parent)
{
    auto* pushButton = new QPushButton(ShareL10n::string(QString::fromLatin1(key)), parent);
    pushButton->setObjectName(QString::fromLatin1(name));
    return pushButton;
}

QProgressBar* busyBar(const char* name, QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(name));
    // An empty range makes Qt show a moving busy bar instead of a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumHeight(6);
    return bar;
}

}  // namespace

// The coordinator and clock are held by reference and read at each render, so both must outlive
// the window's use of them. The widgets and timers are set up before the closing render call,
// which touches nearly all of them.
ShareSheetWindow::ShareSheetWindow(ShareFlowCoordinator& coordinator, SharedItemPayload payload, const Clock& clock,
                                   Options options, QWidget* parent)
    : QWidget(parent), coordinator_(coordinator), payload_(std::move(payload)), clock_(clock), options_(options)
{
    setWindowTitle(ShareL10n::string(QStringLiteral("share.chrome.windowTitle")));
    setMinimumWidth(int(ShareSheetMetrics::minimumSheetWidth));

    cover_ = new ShareCoverView(this);
    title_ = plainLabel("cardTitle", this);
    QFont titleFont = title_->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    title_->setFont(titleFont);
    headline_ = plainLabel("cardHeadline", this);
    snippet_ = plainLabel("cardSnippet", this);
    badges_ = plainLabel("cardBadges", this);
    shimmer_ = busyBar("cardShimmer", this);

    auto* text = new QVBoxLayout;
    text->addWidget(title_);
    text->addWidget(headline_);
    text->addWidget(snippet_, 1);
    text->addWidget(shimmer_);
    text->addWidget(badges_);
    auto* textColumn = new QWidget(this);
    textColumn->setLayout(text);
    textColumn->setMinimumWidth(int(ShareSheetMetrics::cardTextWidth) - int(ShareSheetMetrics::coverWidth));
    auto* card = new QHBoxLayout;
    card->addWidget(cover_, 0, Qt::AlignTop);
    card->addWidget(textColumn, 1);

    statusSymbol_ = plainLabel("statusSymbol", this);
    status_ = plainLabel("statusTitle", this);
    statusProgress_ = busyBar("statusProgress", this);
    statusProgress_->setMaximumWidth(60);
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(statusProgress_);
    statusRow->addWidget(statusSymbol_);
    statusRow->addWidget(status_, 1);

    recoveryTitle_ = plainLabel("recoveryTitle", this);
    QFont recoveryFont = recoveryTitle_->font();
    recoveryFont.setBold(true);
    recoveryTitle_->setFont(recoveryFont);
    recoveryGuidance_ = plainLabel("recoveryGuidance", this);

    saveButton_ = button("saveButton", "share.chrome.save", this);
    saveButton_->setDefault(true);
    retryButton_ = button("retryButton", "share.recovery.retry", this);
    closeButton_ = button("closeButton", "share.chrome.closeTitle", this);
    auto* actions = new QHBoxLayout;
    actions->addWidget(closeButton_);
    actions->addStretch(1);
    actions->addWidget(retryButton_);
    actions->addWidget(saveButton_);
    auto* actionRow = new QWidget(this);
    actionRow->setLayout(actions);
    actionRow->setMinimumHeight(int(ShareSheetMetrics::actionRowHeight));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(card);
    layout->addLayout(statusRow);
    layout->addWidget(recoveryTitle_);
    layout->addWidget(recoveryGuidance_);
    layout->addWidget(actionRow);
    layout->setSizeConstraint(QLayout::SetMinimumSize);  // grows with the recovery texts
    resize(int(ShareSheetMetrics::sheetWidth), sizeHint().height());

    connect(saveButton_, &QPushButton::clicked, this, &ShareSheetWindow::save);
    connect(retryButton_, &QPushButton::clicked, this, &ShareSheetWindow::retry);
    connect(closeButton_, &QPushButton::clicked, this, &ShareSheetWindow::requestClose);
    // One slot can serve all five signals because render reads everything afresh and does not need
    // to know what changed.
    for (auto signal : {&ShareFlowCoordinator::stateChanged, &ShareFlowCoordinator::isCommittingChanged,
                        &ShareFlowCoordinator::isPersistingChanged, &ShareFlowCoordinator::companionSendStatusChanged,
                        &ShareFlowCoordinator::isSendingCompanionRequestChanged})
        connect(&coordinator_, signal, this, &ShareSheetWindow::render);

    // No coordinator signal marks the end of the minimum preparing time, so this timer supplies
    // the missing render.
    celebrationTimer_.setSingleShot(true);
    connect(&celebrationTimer_, &QTimer::timeout, this, &ShareSheetWindow::render);
    dismissTimer_.setSingleShot(true);
    connect(&dismissTimer_, &QTimer::timeout, this, [this] { finish(ShareExtensionFinishAction::complete); });
    render();
}

ShareSheetWindow::~ShareSheetWindow()
{
    // Reaches a begin still in progress through the token start handed it. A save is given an
    // empty token and is not affected.
    beginStop_.request_stop();
}

// The task holds its own copy of the payload and a guarded pointer to the coordinator, so its body
// does not go through the window. If the coordinator is already gone when the body runs, it
// returns at once.
void ShareSheetWindow::start()
{
    beginTask_ = TaskHandle<>::start([coordinator = QPointer<ShareFlowCoordinator>(&coordinator_), payload = payload_,
                                      stop = beginStop_.get_token()]() -> QCoro::Task<void> {
        if (!coordinator)
            co_return;
        auto beginning = coordinator->begin(payload, stop);
        co_await std::move(beginning);
    });
}

// Any one of the three activities is enough to disable Close and to refuse a close from the window
// frame.
bool ShareSheetWindow::isBusy() const
{
    return coordinator_.isCommitting() || coordinator_.isPersisting() || coordinator_.isSendingCompanionRequest();
}

// The coordinator's commit call returns before the persist task is started; retry keeps the same
// order with its own first step.
void ShareSheetWindow::save()
{
    coordinator_.commit();
    persist();
}

void ShareSheetWindow::retry()
{
    coordinator_.retry();
    persist();
}

void ShareSheetWindow::persist()
{
    // No stop token: once started, a save runs to its end.
    persistTask_
        = TaskHandle<>::start([coordinator = QPointer<ShareFlowCoordinator>(&coordinator_)]() -> QCoro::Task<void> {
              if (!coordinator)
                  co_return;
              auto persisting = coordinator->persist({});
              co_await std::move(persisting);
          });
}

// Can run any number of times, from a signal, the celebration timer or the constructor. What it
// carries from one run to the next is preparingSince_ and the two timers.
void ShareSheetWindow::render()
{
    const ShareFlowState& state = coordinator_.state();
    const Date now = clock_.now();
    // The phase shown can lag behind the real state: a save that finishes quickly may still be
    // displayed as preparing.
    Displayed displayed = ShareSaveCelebrationPolicy::displayedPhase(state, preparingSince_, now);
    // The first preparing render records the start time and asks the policy again, since the first
    // answer was given without one.
    if (displayed == Displayed::preparing && !preparingSince_) {
        preparingSince_ = now;
        displayed = ShareSaveCelebrationPolicy::displayedPhase(state, preparingSince_, now);
    } else if (displayed == Displayed::ready || displayed == Displayed::failed) {
        // Clearing the start here lets a retry after a failure measure its preparing time from its
        // own beginning. The saved phase leaves it in place, so later renders still see when
        // preparing began.
        preparingSince_.reset();
    }
    // The save is done but the display is held back. preparingSince_ has a value here, because the
    // branch above fills it whenever preparing is shown without one.
    if (state.isSaved() && displayed == Displayed::preparing) {
        const double remaining = ShareSaveCelebrationPolicy::remainingPreparingDuration(*preparingSince_, now).count();
        // Rounding up keeps the timer from firing early: 0.4502 seconds becomes 451 ms, not 450.
        // The floor of 1 avoids a zero or negative interval. Another render in the meantime
        // restarts the timer with the time then left.
        celebrationTimer_.start(std::max(1, int(std::ceil(remaining * 1000))));
    }

    using CardPhase = SharePageCardPresentation::Phase;
    // The outcome is looked at last, so a finished save stays "preparing" on the card for as long
    // as the displayed phase does.
    const CardPhase cardPhase = displayed == Displayed::ready   ? CardPhase::ready
        : displayed == Displayed::failed                        ? CardPhase::failed
        : displayed == Displayed::preparing                     ? CardPhase::preparing
        : state.outcome() == ShareSaveOutcome::returnedToUnread ? CardPhase::returnedToUnread
                                                                : CardPhase::saved;
    std::optional<QString> title = payload_.title;
    QString url = payload_.urlString;
    std::optional<QString> description = payload_.sourceText;
    // The shared payload fills the card until a draft exists. From then on the draft replaces all
    // three values together, so the card does not mix the two sources.
    if (const BookmarkDraft* draft = state.draft()) {
        title = draft->title;
        url = draft->urlString;
        description = draft->previewText();
    }
    const SharePageCardPresentation card(title, url, description, cardPhase);
    cover_->setCover(card.coverSwatch(), card.coverDomain, card.coverSymbolName);
    title_->setText(card.title);
    headline_->setText(card.domainHeadline);
    snippet_->setText(card.snippet.value_or(QString()));
    snippet_->setVisible(card.snippet.has_value());
    badges_->setText(card.badges.join(QStringLiteral("  ·  ")));
    shimmer_->setVisible(card.showsShimmer);
    setAccessibleDescription(card.accessibilityLabel);

    // Stays empty while ready or failed, which hides the status title, symbol and progress bar; a
    // failure is explained by the recovery texts instead.
    std::optional<ShareStatusPresentation> status;
    if (displayed == Displayed::preparing)
        status.emplace(ShareStatusPresentation::Phase::preparing);
    else if (displayed == Displayed::saved)
        status.emplace(cardPhase == CardPhase::returnedToUnread ? ShareStatusPresentation::Phase::returnedToUnread
                                                                : ShareStatusPresentation::Phase::saved);
    status_->setVisible(status.has_value());
    status_->setText(status ? status->title : QString());
    status_->setAccessibleName(status ? status->accessibilityLabel : QString());
    statusProgress_->setVisible(status && status->showsProgress);
    // The symbol name decides whether the label is shown, not what it shows: the text is a tick in
    // every case.
    statusSymbol_->setVisible(status && status->symbolName);
    statusSymbol_->setText(QStringLiteral("\u2713"));

    // Recovery texts and Retry appear and disappear together. When there is no recovery, the old
    // texts stay in the hidden widgets and are overwritten before they are next shown.
    const auto recovery = coordinator_.recoveryPresentation();
    recoveryTitle_->setVisible(recovery.has_value());
    recoveryGuidance_->setVisible(recovery.has_value());
    retryButton_->setVisible(recovery.has_value());
    if (recovery) {
        recoveryTitle_->setText(recovery->title);
        recoveryGuidance_->setText(recovery->guidance);
        retryButton_->setText(recovery->retryActionTitle);
        retryButton_->setToolTip(recovery->retryActionHint);
        retryButton_->setAccessibleDescription(recovery->retryActionHint);
    }
    saveButton_->setVisible(state.kind() == ShareFlowState::Kind::ready);
    // Disabling both buttons during a commit keeps a second click from starting another one.
    saveButton_->setEnabled(!coordinator_.isCommitting());
    retryButton_->setEnabled(!coordinator_.isCommitting());

    const ShareSheetChromePresentation chrome(isBusy());
    closeButton_->setEnabled(chrome.isCloseEnabled);
    closeButton_->setToolTip(chrome.closeHint);
    closeButton_->setAccessibleDescription(chrome.closeHint);

    // The isActive check keeps later renders from pushing the dismissal back: with a delay of 1000
    // ms and another render at 300 ms, the sheet still closes at 1000. The finishAction_ check
    // keeps a render after finish from starting the timer again.
    if (displayed == Displayed::saved && coordinator_.canFinish() && !dismissTimer_.isActive() && !finishAction_)
        dismissTimer_.start(options_.dismissDelay);
}

void ShareSheetWindow::requestClose()
{
    // The policy is asked again at the click itself and does not rely on the button having been
    // disabled in time.
    if (!ShareSheetDismissPolicy::allowsDismissal(isBusy()))
        return;
    // Closing by hand after a save still counts as complete, even if the dismiss timer has not
    // fired.
    finish(coordinator_.state().isSaved() ? ShareExtensionFinishAction::complete : ShareExtensionFinishAction::cancel);
}

void ShareSheetWindow::closeEvent(QCloseEvent* event)
{
    // finish calls close(), which leads back here with the action already set. Accepting at once
    // lets the window go without finishing twice.
    if (finishAction_) {
        event->accept();
        return;
    }
    // A close from the window frame does not pass through the Close button, so it needs the same
    // busy check.
    if (!ShareSheetDismissPolicy::allowsDismissal(isBusy())) {
        event->ignore();
        return;
    }
    event->accept();
    finish(coordinator_.state().isSaved() ? ShareExtensionFinishAction::complete : ShareExtensionFinishAction::cancel);
}

// The first action wins and later calls return without effect, so finished is emitted at most once
// per window.
void ShareSheetWindow::finish(ShareExtensionFinishAction action)
{
    if (finishAction_)
        return;
    // Must be set before the signal and close() below, since both can lead back into this class.
    finishAction_ = action;
    // With both timers stopped, no delayed render or second finish follows from them.
    dismissTimer_.stop();
    celebrationTimer_.stop();
    // Stops a begin still under way and the metadata fetch; a save that has started is not asked
    // to stop.
    beginStop_.request_stop();
    coordinator_.cancelMetadataFetch();
    // Emitted before close(), so directly connected slots run before the window has closed.
    emit finished(action);
    close();
}

}  // namespace pellora
