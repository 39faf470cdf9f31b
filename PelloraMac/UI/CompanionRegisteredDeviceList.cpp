/*
 * Keeps one row widget per paired phone and feeds each its count of open requests. Signals from
 * the primary session, its worker, the failure store and the phones all end in scheduleRedraw(),
 * which joins a burst into one later redraw(). That redraw compares the current phone sessions
 * with rows_, reuses or creates rows, and retires the rest. When the set of phones changes, the
 * phone signals are connected anew before the redraw is scheduled.
 */
#include "PelloraMac/UI/CompanionRegisteredDeviceList.h"

#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Shell/CompanionMacController.h"
#include "PelloraMac/UI/CompanionRedraw.h"
#include "PelloraMac/UI/CompanionRegisteredDeviceRow.h"
#include "PelloraMac/UI/CompanionWidgets.h"

#include <QLabel>
#include <QVBoxLayout>

namespace pellora {

using CompanionWidgets::Font;
using CompanionWidgets::Tone;

CompanionRegisteredDeviceList::CompanionRegisteredDeviceList(std::shared_ptr<CompanionMacController> controller,
                                                             const CompanionViewEnvironment& environment,
                                                             QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)), environment_(environment),
      redraw_(new CompanionRedraw(this, [this] { redraw(); }))
{
    setObjectName(QStringLiteral("mac-companion-devices"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    empty_ = CompanionWidgets::label(this, QStringLiteral("mac-companion-devices-empty"), Font::body, Tone::secondary);
    empty_->setText(environment_.text(QStringLiteral("mac.companion.devices.empty")));
    layout->addWidget(empty_);
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(rowsLayout_);

    CompanionSession* primary = &controller_->session();
    // The new phones are observed at once, not at the redraw, so a change they report in between
    // is not missed.
    connect(primary, &CompanionSession::macClientSessionsChanged, this, [this] {
        observePhones();
        scheduleRedraw();
    });
    // Counts are computed afresh at each redraw, so these signals need to carry no value; they
    // only ask for one.
    const CompanionMacWorker* worker = &primary->worker();
    for (const auto signal : {&CompanionMacWorker::runningRequestIDChanged,
                              &CompanionMacWorker::runningClientDeviceIDChanged, &CompanionMacWorker::isRunningChanged})
        connect(worker, signal, this, &CompanionRegisteredDeviceList::scheduleRedraw);
    connect(&worker->failures(), &CompanionFailureStore::recordsChanged, this,
            &CompanionRegisteredDeviceList::scheduleRedraw);
    observePhones();
    redraw();
}

CompanionRegisteredDeviceList::~CompanionRegisteredDeviceList() = default;

// With an active count of 2 and one request in attention the result is 3.
int CompanionRegisteredDeviceList::requestCount(const CompanionPipelineSnapshot& snapshot)
{
    return snapshot.activeCount() + int(snapshot.attention.size());
}

// Follows the session order, as the map is sorted by address. Between a change of phones and the
// redraw after it, a new phone has no row yet and is skipped, and the row of a removed phone is
// left out.
std::vector<CompanionRegisteredDeviceRow*> CompanionRegisteredDeviceList::rows() const
{
    std::vector<CompanionRegisteredDeviceRow*> ordered;
    for (const std::shared_ptr<CompanionSession>& phone : controller_->session().macClientSessions()) {
        if (const auto found = rows_.find(phone.get()); found != rows_.end())
            ordered.push_back(found->second);
    }
    return ordered;
}

void CompanionRegisteredDeviceList::scheduleRedraw()
{
    redraw_->schedule();
}

// Old connections are dropped first; otherwise each change of the list would add another set for
// the phones that stayed. Disconnecting one whose sender is already gone does no harm.
void CompanionRegisteredDeviceList::observePhones()
{
    for (const QMetaObject::Connection& connection : phoneConnections_)
        disconnect(connection);
    phoneConnections_.clear();
    for (const std::shared_ptr<CompanionSession>& phone : controller_->session().macClientSessions()) {
        for (const auto signal : {&CompanionSession::cacheChanged, &CompanionSession::pendingChanged,
                                  &CompanionSession::intakeEntriesChanged, &CompanionSession::receivedIntakesChanged,
                                  &CompanionSession::clientIdentityChanged})
            phoneConnections_.push_back(
                connect(phone.get(), signal, this, &CompanionRegisteredDeviceList::scheduleRedraw));
    }
}

void CompanionRegisteredDeviceList::redraw()
{
    const std::vector<std::shared_ptr<CompanionSession>>& phones = controller_->session().macClientSessions();
    empty_->setVisible(phones.empty());

    // Reused rows move from rows_ to kept, so what remains in rows_ after the loop belongs to
    // phones that left. The raw session pointer works as a key because each row shares ownership
    // of its session: no new session can get that address while the row exists.
    std::map<const CompanionSession*, CompanionRegisteredDeviceRow*> kept;
    for (const std::shared_ptr<CompanionSession>& phone : phones) {
        CompanionRegisteredDeviceRow* row = nullptr;
        if (const auto found = rows_.find(phone.get()); found != rows_.end()) {
            row = found->second;
            rows_.erase(found);
        } else {
            row = new CompanionRegisteredDeviceRow(phone, environment_, this);
        }
        kept.emplace(phone.get(), row);
        // Taking the row out and adding it at the end makes the layout follow the session order,
        // so phones A, B that become B, A swap places without new widgets. For a new row the
        // removal does nothing.
        rowsLayout_->removeWidget(row);
        rowsLayout_->addWidget(row);
        row->setRequestCount(requestCount(controller_->pipelineSnapshot(*phone, true)));
    }
    // Rows of phones no longer paired; never deleted inside a signal of their own.
    for (const auto& [session, row] : rows_) {
        rowsLayout_->removeWidget(row);
        // Deletion waits for the event loop, so the row is hidden now to vanish at once.
        row->hide();
        row->deleteLater();
    }
    rows_ = std::move(kept);
}

}  // namespace pellora
