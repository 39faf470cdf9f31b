#pragma once

#include "platform/foundation/MonotonicClock.h"

#include <QWidget>
#include <chrono>
#include <optional>

namespace pellora {

// The window the dashboard lives in. As the tray's popup it is frameless, opens at the top right
// of the screen under the cursor, and hides when it loses focus or at a second click on the icon;
// without a tray it is an ordinary window titled "Pellora" that closing only hides. The content
// runs its appearance actions at each show.
class CompanionMenuWindow final : public QWidget {
    Q_OBJECT

public:
    enum class Mode { window, popup };

    // A click on the icon this soon after the popup hid for losing focus is the click that took
    // the focus: it closes the popup rather than opening it again.
    static constexpr std::chrono::milliseconds reopenGuard{400};
    // Between the popup and the screen's edges.
    static constexpr int screenMargin = 8;

    // `clock` must outlive the window.
    CompanionMenuWindow(QWidget* content, const MonotonicClock& clock, QWidget* parent = nullptr);

    Mode mode() const { return mode_; }
    void setMode(Mode mode);

    // Shows the window in front (as a popup, placed at the cursor's screen).
    void present();
    // The icon's click: hides a shown popup, else presents it.
    void toggle();

    // Where a popup of `size` opens on a screen whose free area is `area`.
    static QPoint popupPosition(const QRect& area, const QSize& size);

protected:
    bool event(QEvent* event) override;

private:
    const MonotonicClock& clock_;
    Mode mode_ = Mode::window;
    std::optional<MonotonicInstant> hiddenByFocusAt_;
};

}  // namespace pellora
