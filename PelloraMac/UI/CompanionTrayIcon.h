#pragma once

#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QString>

namespace pellora {

// The tray's icon. Without a count it is the theme's symbolic icon "pellora-tray-symbolic",
// which the panel inks in its own colours, falling back to the shipped picture whose ink suits
// the panel; with a count the picture carries a badge legible on light and dark panels alike.
namespace CompanionTrayIcon {

inline constexpr const char* themeName = "pellora-tray-symbolic";

enum class Ink {
    light,  // for dark panels
    dark,   // for light panels
};

// Light ink on a panel whose window colour is dark, dark ink otherwise.
Ink inkFor(const QPalette& panel);
// The picture in `ink`, `size` pixels square, with `badge` (a short count; more than two
// characters show as "…") in its upper right quarter when not empty.
QPixmap picture(Ink ink, const QString& badge, int size = 32);
QIcon icon(const QString& badge, const QPalette& panel);

}  // namespace CompanionTrayIcon

}  // namespace pellora
