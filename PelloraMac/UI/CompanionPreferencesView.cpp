/*
 * Builds the tabbed settings window and keeps its frame in step with the controller. The
 * constructor fills the tabs and the notice line, connects two controller signals to redraw() and
 * calls it once, so the first state is right too. Afterwards a controller change leads to
 * redraw(), while a repeated window activation goes through event(), which asks the controller and
 * the worker to refresh. The pages get the shared controller or the telemetry session directly, so
 * this class passes no values between them.
 */
#include "PelloraMac/UI/CompanionPreferencesView.h"

#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Shell/CompanionMacController.h"
#include "PelloraMac/UI/CompanionConnectionSettingsPage.h"
#include "PelloraMac/UI/CompanionGeneralSettingsPage.h"
#include "PelloraMac/UI/CompanionModelsSettingsPage.h"
#include "PelloraMac/UI/CompanionPrivacySettingsPage.h"
#include "PelloraMac/UI/CompanionSymbols.h"
#include "PelloraMac/UI/CompanionWidgets.h"

#include <QEvent>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace pellora {

using CompanionWidgets::Font;

// The environment is kept by reference and must outlive the view. The controller parameter is
// moved from in the initializer list, so the body uses controller_, which must not be null.
CompanionPreferencesView::CompanionPreferencesView(std::shared_ptr<CompanionMacController> controller,
                                                   CompanionUpdater* updater,
                                                   std::shared_ptr<TelemetrySession> telemetry,
                                                   const CompanionViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)), environment_(environment)
{
    setObjectName(QStringLiteral("mac-settings"));
    // Told apart from the dashboard's "Pellora" in a task switcher.
    setWindowTitle(QStringLiteral("Pellora ") + environment_.text(QStringLiteral("mac.companion.settings")));
    setMinimumSize(minimumWidth, minimumHeight);
    resize(idealWidth, idealHeight);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("mac-settings-content"));
    outer->addWidget(content_);
    auto* layout = new QVBoxLayout(content_);

    tabs_ = new QTabWidget(content_);
    tabs_->setObjectName(QStringLiteral("mac-settings-tabs"));
    // Made ahead of the table because confirmsDisconnect() needs this page again later.
    connection_ = new CompanionConnectionSettingsPage(controller_, environment_);
    // The entries must stand in the order of enum Page: selection() casts the tab index straight
    // to a Page, so index 2 has to be the connection page. The pages are made without a parent;
    // addTab hands them to the tab widget.
    const struct {
        QWidget* page;
        const char* title;
        const char* symbol;
    } pages[] = {
        {new CompanionGeneralSettingsPage(controller_, updater, environment_), "settings.mac.general", "gearshape"},
        {new CompanionModelsSettingsPage(controller_, environment_), "settings.mac.models", "sparkles"},
        {connection_, "settings.mac.connection", "icloud"},
        {new CompanionPrivacySettingsPage(std::move(telemetry), environment_), "settings.privacy.title", "hand.raised"},
    };
    for (const auto& page : pages) {
        const QString title = environment_.text(QString::fromLatin1(page.title));
        const int index = tabs_->addTab(page.page, CompanionSymbols::icon(QString::fromLatin1(page.symbol), style()),
                                        CompanionWidgets::buttonText(title));
        // Screen readers get the plain title, not the text that went through buttonText.
        tabs_->tabBar()->setAccessibleTabName(index, title);
    }
    tabs_->setCurrentIndex(int(Page::general));
    layout->addWidget(tabs_, 1);

    notice_ = CompanionWidgets::label(content_, QStringLiteral("mac-settings-notice"), Font::callout);
    CompanionWidgets::setColor(notice_, CompanionSymbols::warningColor());
    layout->addWidget(notice_);

    CompanionMacController* observed = controller_.get();
    connect(observed, &CompanionMacController::noticeKeyChanged, this, &CompanionPreferencesView::redraw);
    connect(observed, &CompanionMacController::isShuttingDownChanged, this, &CompanionPreferencesView::redraw);
    redraw();
}

CompanionPreferencesView::~CompanionPreferencesView() = default;

CompanionPreferencesView::Page CompanionPreferencesView::selection() const
{
    return Page(tabs_->currentIndex());
}

bool CompanionPreferencesView::confirmsDisconnect() const
{
    return connection_->confirmsDisconnect();
}

// An activation before the first Show leaves activated_ false. The first one after it gets false
// from the exchange and only raises the flag; later ones get true and refresh. Neither flag is
// lowered again, so a window already activated once also refreshes when it is hidden, shown and
// activated anew.
bool CompanionPreferencesView::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show: shown_ = true; break;
    case QEvent::WindowActivate:
        // The activation that comes with the first appearance reads nothing: whoever opened the
        // window has just done so.
        if (shown_ && std::exchange(activated_, true)) {
            controller_->refreshLoginItemState();
            controller_->session().worker().refreshSystemModelAvailability();
        }
        break;
    default: break;
    }
    // The base class still has to handle both events; this override only listens.
    return QWidget::event(event);
}

// content_ is the parent of the tabs and the notice, so one call disables them all. The notice key
// is only the last part of a text key; without one the label is hidden and keeps its old text.
void CompanionPreferencesView::redraw()
{
    const CompanionMacController& controller = *controller_;
    content_->setEnabled(!controller.isShuttingDown());
    const std::optional<QString>& notice = controller.noticeKey();
    notice_->setVisible(notice.has_value());
    if (notice)
        notice_->setText(environment_.text(QStringLiteral("mac.companion.") + *notice));
}

}  // namespace pellora
