/*
 * Shows the controller's login state in a checkbox and sends the user's clicks back to it. The
 * controller holds the state: redraw() sets the tick, the hint and the button from loginEnabled()
 * and loginNeedsApproval(). A click redraws directly, while the controller's signals go through
 * the CompanionRedraw object.
 */
#include "PelloraMac/UI/CompanionLoginToggle.h"

#include "PelloraMac/Shell/CompanionMacController.h"
#include "PelloraMac/UI/CompanionRedraw.h"
#include "PelloraMac/UI/CompanionWidgets.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace pellora {

using CompanionWidgets::Font;
using CompanionWidgets::Tone;

CompanionLoginToggle::CompanionLoginToggle(std::shared_ptr<CompanionMacController> controller,
                                           const CompanionViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)), redraw_(new CompanionRedraw(this, [this] { redraw(); }))
{
    setObjectName(QStringLiteral("companion-login-toggle"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    toggle_ = CompanionWidgets::checkBox(this, QStringLiteral("mac-companion-login"),
                                         environment.text(QStringLiteral("mac.companion.login")));
    approvalHint_
        = CompanionWidgets::label(this, QStringLiteral("mac-companion-login-approval"), Font::caption, Tone::secondary);
    approvalHint_->setText(environment.text(QStringLiteral("mac.companion.loginApproval")));
    // The desktop's autostart entry never waits for approval, so there is no pane to open here.
    openSettings_ = CompanionWidgets::button(this, QStringLiteral("mac-companion-open-login-settings"),
                                             environment.text(QStringLiteral("mac.companion.openLoginSettings")));
    layout->addWidget(toggle_);
    layout->addWidget(approvalHint_);
    layout->addWidget(openSettings_, 0, Qt::AlignLeft);

    // clicked comes from a user's action and not from setChecked(), so redraw() cannot feed back
    // into the controller.
    connect(toggle_, &QCheckBox::clicked, this, [this](bool checked) {
        controller_->setLoginItemEnabled(checked);
        // The checkbox has already flipped itself by now. If the controller kept its old state
        // there may be no change signal to correct it, so the redraw is called here.
        redraw();
    });
    // Connected only after the widgets exist, since redraw() uses all three of them.
    CompanionMacController* observed = controller_.get();
    connect(observed, &CompanionMacController::loginEnabledChanged, redraw_, &CompanionRedraw::schedule);
    connect(observed, &CompanionMacController::loginNeedsApprovalChanged, redraw_, &CompanionRedraw::schedule);
    redraw();
}

CompanionLoginToggle::~CompanionLoginToggle() = default;

void CompanionLoginToggle::redraw()
{
    const bool waits = controller_->loginNeedsApproval();
    {
        const QSignalBlocker quiet(toggle_);
        // With loginEnabled() false and approval pending, the box is still ticked and the hint and
        // button appear; with both false it is unticked and they are hidden.
        toggle_->setChecked(controller_->loginEnabled() || waits);
    }
    approvalHint_->setVisible(waits);
    openSettings_->setVisible(waits);
}

}  // namespace pellora
