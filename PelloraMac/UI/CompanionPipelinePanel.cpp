/*
 * Turns a pipeline snapshot into a scrolling column of sections whose height follows its content.
 * Signals from the Mac's session, its child sessions, the worker and the failure store all lead to
 * one scheduled redraw, which takes a fresh snapshot, fills the sections and measures the result
 * last. Rows are reused by presentation id, and each pass hands them new content and new button
 * actions. Those actions hold sessions weakly and run as detached tasks on the owning session, so
 * they do not depend on the panel.
 */
#include "PelloraMac/UI/CompanionPipelinePanel.h"

#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/UI/CompanionPipelineRow.h"
#include "PelloraMac/UI/CompanionRedraw.h"
#include "PelloraMac/UI/CompanionRunningRow.h"
#include "PelloraMac/UI/CompanionSymbols.h"
#include "PelloraMac/UI/CompanionWidgets.h"
#include "platform/foundation/StartDetached.h"

#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>

namespace pellora {

using CompanionWidgets::Font;
using CompanionWidgets::Tone;
using Stage = CompanionPipelineItem::Stage;

namespace {

// A section's header as one accessible element: the symbol is painted, not exposed; the name
// reads the title and the count.
class SectionHeader final : public QWidget {
public:
    SectionHeader(const QString& symbol, const QString& title, const QColor& tint, QWidget* parent)
        : QWidget(parent), icon_(CompanionSymbols::icon(symbol, style())), title_(title), tint_(tint)
    {
        // The caption font comes first because the bold copy is made from the font then in force.
        CompanionWidgets::setFont(this, Font::caption);
        QFont bold = font();
        bold.setWeight(QFont::DemiBold);
        setFont(bold);
        setCount(QString());
    }

    // The count's width is part of the size hint, so the layout must be told as well as the
    // painter.
    void setCount(const QString& count)
    {
        count_ = count;
        setAccessibleName(title_ + QLatin1Char(' ') + count_);
        updateGeometry();
        update();
    }
    QString count() const { return count_; }

    QSize sizeHint() const override
    {
        // Uses the same gaps as paintEvent, and the two must change together. With a font height
        // of 14, a title 60 wide and a count 8 wide, the hint is 14 + 5 + 60 + 5 + 8 + 2 = 94 by
        // 16.
        const QFontMetrics metrics(font());
        const int iconSize = metrics.height();
        return {iconSize + 5 + metrics.horizontalAdvance(title_) + 5 + metrics.horizontalAdvance(count_) + 2,
                metrics.height() + 2};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QFontMetrics metrics(font());
        const int iconSize = metrics.height();
        const int top = (height() - iconSize) / 2;
        icon_.paint(&painter, QRect(0, top, iconSize, iconSize));
        painter.setPen(tint_);
        const int titleX = iconSize + 5;
        painter.drawText(QRect(titleX, 0, width() - titleX, height()), Qt::AlignVCenter | Qt::AlignLeft, title_);
        QColor tertiary = palette().color(QPalette::WindowText);
        tertiary.setAlphaF(0.5);
        painter.setPen(tertiary);
        // With the same numbers the title starts at 19 and the count at 84, ending at 92 and
        // leaving the 2 spare pixels of the hint.
        const int countX = titleX + metrics.horizontalAdvance(title_) + 5;
        painter.drawText(QRect(countX, 0, width() - countX, height()), Qt::AlignVCenter | Qt::AlignLeft, count_);
    }

private:
    QIcon icon_;
    QString title_;
    QColor tint_;
    QString count_;
};

struct SectionLook {
    const char* symbol;
    const char* key;  // after "mac.companion."; the header's object name follows "companion-stage-"
};
constexpr SectionLook runningLook{"sparkles", "pipeline.running"};
// Indexed by the panel's Section value, so the order here must match that enum. The keys differ in
// form: "attention" has no "pipeline." part, which gives the text key "mac.companion.attention".
constexpr std::array<SectionLook, 4> sectionLooks{{{"arrow.down.doc", "pipeline.fetching"},
                                                   {"clock", "pipeline.queued"},
                                                   {"exclamationmark.circle", "attention"},
                                                   {"checkmark.icloud", "pipeline.completed"}}};

}  // namespace

// The session in the sources must not be null, while the snapshot and busy callbacks may be empty.
// The sections are built once here, and later redraws only show, hide and fill them.
CompanionPipelinePanel::CompanionPipelinePanel(Sources sources, const CompanionViewEnvironment& environment,
                                               QWidget* parent)
    : QScrollArea(parent), sources_(std::move(sources)), environment_(environment),
      redraw_(new CompanionRedraw(this, [this] { redraw(); }))
{
    setObjectName(QStringLiteral("companion-pipeline"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFixedHeight(minimumHeight);

    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("companion-pipeline-content"));
    layout_ = new QVBoxLayout(content_);
    layout_->setContentsMargins(16, 16, 16, 16);
    layout_->setSpacing(14);

    empty_ = new QWidget(content_);
    empty_->setObjectName(QStringLiteral("companion-empty"));
    auto* emptyLayout = new QVBoxLayout(empty_);
    emptyLayout->setContentsMargins(0, 6, 0, 6);
    emptyLayout->setSpacing(4);
    QLabel* emptyTitle = CompanionWidgets::label(empty_, QStringLiteral("companion-empty-title"), Font::callout);
    CompanionWidgets::setFont(emptyTitle, Font::callout, true);
    emptyTitle->setText(environment_.text(QStringLiteral("mac.companion.empty")));
    QLabel* emptyHint
        = CompanionWidgets::label(empty_, QStringLiteral("companion-empty-hint"), Font::caption, Tone::secondary);
    emptyHint->setText(environment_.text(QStringLiteral("mac.companion.emptyHint")));
    emptyLayout->addWidget(emptyTitle);
    emptyLayout->addWidget(emptyHint);
    layout_->addWidget(empty_);

    // Adds each box to the column as it is made, so the order of the calls is the order on screen:
    // running first, then the sections by index. The header comes back as a plain QWidget because
    // its class is local to this source file, hence the casts where a count is set.
    auto makeBox = [&](const SectionLook& look, const QColor& tint, QWidget*& header, QVBoxLayout*& rows) {
        auto* box = new QWidget(content_);
        const QString key = QString::fromLatin1(look.key);
        box->setObjectName(QStringLiteral("companion-section-") + key);
        rows = new QVBoxLayout(box);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(6);
        header = new SectionHeader(QString::fromLatin1(look.symbol),
                                   environment_.text(QStringLiteral("mac.companion.") + key), tint, box);
        header->setObjectName(QStringLiteral("companion-stage-") + key);
        rows->addWidget(header);
        layout_->addWidget(box);
        return box;
    };
    const QColor secondary = palette().color(QPalette::WindowText);
    QVBoxLayout* runningRows = nullptr;
    runningBox_ = makeBox(runningLook, secondary, runningHeader_, runningRows);
    // Set once: the snapshot holds at most one running request, and the whole box is hidden when
    // there is none.
    static_cast<SectionHeader*>(runningHeader_)->setCount(environment_.formatter().integer(1));
    running_ = new CompanionRunningRow(sources_.session->worker(), environment_, runningBox_);
    runningRows->addWidget(running_);
    for (int section = 0; section < sectionCount; ++section) {
        SectionView& view = sections_[std::size_t(section)];
        const QColor tint = section == attention ? CompanionSymbols::warningColor() : secondary;
        view.box = makeBox(sectionLooks[std::size_t(section)], tint, view.header, view.rows);
    }
    // Takes up the spare height when the content is shorter than the panel, so the sections stay
    // at the top.
    layout_->addStretch(1);
    // The scroll area takes ownership of the content widget, which was created without a parent.
    setWidget(content_);

    CompanionSession* session = sources_.session.get();
    for (auto signal :
         {&CompanionSession::cacheChanged, &CompanionSession::pendingChanged, &CompanionSession::busyIDsChanged,
          &CompanionSession::intakeEntriesChanged, &CompanionSession::receivedIntakesChanged,
          &CompanionSession::articleTitlesChanged, &CompanionSession::clientIdentityChanged})
        connect(session, signal, this, &CompanionPipelinePanel::scheduleRedraw);
    // The set of child sessions changed, so their connections are rebuilt before the redraw;
    // otherwise later changes in a new child would go unnoticed.
    connect(session, &CompanionSession::macClientSessionsChanged, this, [this] {
        observeSessions();
        scheduleRedraw();
    });
    const CompanionMacWorker* worker = &session->worker();
    for (auto signal : {&CompanionMacWorker::runningRequestIDChanged, &CompanionMacWorker::runningClientDeviceIDChanged,
                        &CompanionMacWorker::isRunningChanged, &CompanionMacWorker::stateKeyChanged})
        connect(worker, signal, this, &CompanionPipelinePanel::scheduleRedraw);
    connect(&worker->failures(), &CompanionFailureStore::recordsChanged, this, &CompanionPipelinePanel::scheduleRedraw);
    observeSessions();
    redraw();
}

CompanionPipelinePanel::~CompanionPipelinePanel() = default;

void CompanionPipelinePanel::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    // Changes of height alone are ignored, since resizeToContent sets the height itself and
    // reacting to them would measure again for nothing.
    if (event->size().width() != event->oldSize().width())
        resizeToContent();
}

void CompanionPipelinePanel::scheduleRedraw()
{
    redraw_->schedule();
}

// Drops the previous connections before making new ones, so a child that is still listed is not
// connected twice. Disconnecting from a session that is already gone does no harm.
void CompanionPipelinePanel::observeSessions()
{
    for (const QMetaObject::Connection& connection : childConnections_)
        disconnect(connection);
    childConnections_.clear();
    for (const std::shared_ptr<CompanionSession>& child : sources_.session->macClientSessions()) {
        for (auto signal :
             {&CompanionSession::cacheChanged, &CompanionSession::pendingChanged, &CompanionSession::busyIDsChanged,
              &CompanionSession::intakeEntriesChanged, &CompanionSession::receivedIntakesChanged,
              &CompanionSession::articleTitlesChanged, &CompanionSession::clientIdentityChanged})
            childConnections_.push_back(connect(child.get(), signal, this, &CompanionPipelinePanel::scheduleRedraw));
    }
}

// Decides whether a row's buttons are disabled. A busy model blocks rows in the attention stage
// only; a queued request stays cancellable then, unless its own bookmark is busy in the owner.
bool CompanionPipelinePanel::isBusy(const CompanionPipelineItem& item, const CompanionSession& owner) const
{
    switch (item.stage()) {
    case Stage::completed: return false;
    case Stage::attention:
        return owner.busyIDs().contains(item.bookmarkID()) || (sources_.isModelBusy && sources_.isModelBusy());
    default: return owner.busyIDs().contains(item.bookmarkID());
    }
}

// The returned action copies the device and the bookmark, so it stays usable after the snapshot it
// was made from is gone. If the Mac's session no longer exists, a press does nothing.
std::function<void()> CompanionPipelinePanel::cancelAction(const CompanionPipelineItem& item) const
{
    // The owner is looked up when pressed: the phone's session may have been replaced meanwhile.
    std::weak_ptr<CompanionSession> root = sources_.session;
    return [root, device = item.clientDeviceID, bookmark = item.bookmarkID()] {
        const std::shared_ptr<CompanionSession> mac = root.lock();
        if (!mac)
            return;
        const std::shared_ptr<CompanionSession> owner = mac->session(device);
        std::weak_ptr<CompanionSession> target = owner;
        // The task takes its own strong hold when it runs and keeps the session alive until the
        // cancel has finished.
        startDetached(owner.get(), "pipeline cancel", [target, bookmark](std::stop_token) -> QCoro::Task<void> {
            if (const std::shared_ptr<CompanionSession> session = target.lock()) {
                QCoro::Task<void> cancel = session->cancel(bookmark);
                co_await cancel;
            }
        });
    };
}

// An item without a job yields an action that does nothing, and the job is copied as it was at the
// redraw. Unlike cancelling, a retry is not redirected to a session that has replaced the owner.
std::function<void()> CompanionPipelinePanel::retryAction(const CompanionPipelineItem& item,
                                                          const std::shared_ptr<CompanionSession>& owner) const
{
    // The owner found now, held weakly: a session gone by the press retries nothing.
    std::weak_ptr<CompanionSession> target = owner;
    return [target, job = item.job] {
        const std::shared_ptr<CompanionSession> session = target.lock();
        if (!session || !job)
            return;
        startDetached(session.get(), "pipeline retry", [target, job](std::stop_token) -> QCoro::Task<void> {
            if (const std::shared_ptr<CompanionSession> kept = target.lock()) {
                QCoro::Task<void> retry = kept->retry(*job);
                co_await retry;
            }
        });
    };
}

void CompanionPipelinePanel::redraw()
{
    // Read once per pass, so that all sections describe the same moment.
    const CompanionPipelineSnapshot snapshot = sources_.snapshot ? sources_.snapshot() : CompanionPipelineSnapshot{};
    empty_->setVisible(snapshot.isEmpty());

    runningBox_->setVisible(snapshot.running.has_value());
    if (snapshot.running) {
        const CompanionPipelineItem& item = *snapshot.running;
        const std::shared_ptr<CompanionSession> owner = sources_.session->session(item.clientDeviceID);
        running_->setContent(item, cancelAction(item), isBusy(item, *owner));
    }
    fill(fetching, snapshot.fetching);
    fill(queued, snapshot.queued);
    fill(attention, snapshot.attention);
    fill(completed, snapshot.completed);
    // Comes last, because the height depends on which boxes and rows are now visible.
    resizeToContent();
}

// Moves the rows still wanted from the old map to a new one, so whatever remains in the old map is
// stale. With rows A and B and items B and C, B is reused, C is created and A is removed, leaving
// the header, B and C.
void CompanionPipelinePanel::fill(Section section, const std::vector<CompanionPipelineItem>& items)
{
    SectionView& view = sections_[std::size_t(section)];
    view.box->setVisible(!items.empty());
    static_cast<SectionHeader*>(view.header)->setCount(environment_.formatter().integer(qint64(items.size())));

    std::map<CompanionPipelineItem::PresentationID, CompanionPipelineRow*> kept;
    for (const CompanionPipelineItem& item : items) {
        const CompanionPipelineItem::PresentationID id = item.presentationID();
        // A repeated id must stop here: its row has already left the old map, so a second row
        // would be created that the new map refuses and no later pass could remove.
        if (kept.contains(id))
            continue;  // one row per identity, as the views key them
        CompanionPipelineRow* row = nullptr;
        if (const auto found = view.byID.find(id); found != view.byID.end()) {
            row = found->second;
            view.byID.erase(found);
        } else {
            row = new CompanionPipelineRow(environment_, view.box);
        }
        const std::shared_ptr<CompanionSession> owner = sources_.session->session(item.clientDeviceID);
        // Completed rows get no cancel action, and a retry is offered only for attention items
        // that allow it. The row hides the button of an action it was not given.
        const bool withCancel = section != completed;
        const bool withRetry = section == attention && item.canRetry;
        row->setContent(item, withCancel ? cancelAction(item) : nullptr, withRetry ? retryAction(item, owner) : nullptr,
                        isBusy(item, *owner));
        // Taking the row out and appending it again puts kept and new rows in the order of the
        // items, with the header still first.
        view.rows->removeWidget(row);
        view.rows->addWidget(row);
        // Layouts skip hidden widgets, so a new row must be shown now to count in the height
        // measured at the end of this pass.
        row->show();
        kept.emplace(id, row);
    }
    for (const auto& [id, stale] : view.byID) {
        view.rows->removeWidget(stale);
        // Deletion waits for the event loop, so the row is hidden and taken out of the layout now
        // to keep it from showing or adding height meanwhile.
        stale->hide();
        stale->deleteLater();
    }
    view.byID = std::move(kept);
}

void CompanionPipelinePanel::resizeToContent()
{
    // Applies pending layout changes first, so the measurement includes the rows just added,
    // hidden or removed.
    layout_->activate();
    const int width = viewport()->width() > 0 ? viewport()->width() : content_->sizeHint().width();
    // Wrapped text makes the height depend on the width, so the viewport's width is used, or the
    // content's preferred width while the viewport has none.
    const int height = content_->hasHeightForWidth() ? content_->heightForWidth(width) : content_->sizeHint().height();
    // A content height of 30 gives 56, 300 stays 300, and 500 gives 420 with the scroll bar
    // allowed. At exactly 420 everything fits and the bar stays off.
    setFixedHeight(std::clamp(height, minimumHeight, maximumHeight));
    setVerticalScrollBarPolicy(height > maximumHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

}  // namespace pellora
