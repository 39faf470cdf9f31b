/*
 * Shows given content in a window that can switch between an ordinary window and a tray popup.
 * present() places and raises it, toggle() answers a click on the icon, and event() hides a popup
 * that loses focus. The last two share hiddenByFocusAt_: the time event() notes there lets
 * toggle() tell a closing click from an opening one.
 */
#include "PelloraMac/Shell/CompanionMenuWindow.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace pellora {

CompanionMenuWindow::CompanionMenuWindow(QWidget* content, const MonotonicClock& clock, QWidget* parent)
    : QWidget(parent, Qt::Window), clock_(clock)
{
    setObjectName(QStringLiteral("companion-menu-window"));
    setWindowTitle(QStringLiteral("Pellora"));
    setAttribute(Qt::WA_QuitOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(content);
}

void CompanionMenuWindow::setMode(Mode mode)
{
    if (mode == mode_)
        return;
    // Changing the flags hides a QWidget, so a window that was shown has to be presented again.
    const bool wasVisible = isVisible();
    mode_ = mode;
    setWindowFlags(mode == Mode::popup ? Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint : Qt::Window);
    if (wasVisible)
        present();
}

QPoint CompanionMenuWindow::popupPosition(const QRect& area, const QSize& size)
{
    // For an area 1920 wide from 0, right() is 1919, and a popup 400 wide gets x = 1919 + 1 - 8 -
    // 400 = 1512. A popup wider or taller than the area starts at its left or top edge.
    const int x = std::max(area.left(), area.right() + 1 - screenMargin - size.width());
    const int y = std::min(area.top() + screenMargin, std::max(area.top(), area.bottom() + 1 - size.height()));
    return {x, y};
}

void CompanionMenuWindow::present()
{
    hiddenByFocusAt_.reset();
    if (mode_ == Mode::popup) {
        // The tray's own geometry is empty on the StatusNotifier path: the cursor tells the screen.
        QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen) {
            adjustSize();
            move(popupPosition(screen->availableGeometry(), sizeHint().expandedTo(size())));
        }
    }
    show();
    raise();
    activateWindow();
}

void CompanionMenuWindow::toggle()
{
    if (mode_ == Mode::popup && isVisible()) {
        hide();
        return;
    }
    if (mode_ == Mode::popup && hiddenByFocusAt_ && clock_.now() - *hiddenByFocusAt_ < reopenGuard) {
        // Used up by one click, so the next one opens the popup even within the guard time.
        hiddenByFocusAt_.reset();
        return;
    }
    present();
}

bool CompanionMenuWindow::event(QEvent* event)
{
    if (event->type() == QEvent::WindowDeactivate && mode_ == Mode::popup && isVisible()) {
        hiddenByFocusAt_ = clock_.now();
        hide();
    }
    return QWidget::event(event);
}

}  // namespace pellora
