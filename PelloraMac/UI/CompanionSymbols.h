#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QPalette;
class QStyle;

namespace pellora {

// The menu's symbols by the names the views use ("sparkles", "icloud.slash", "2.circle", …),
// drawn from the icon theme; where the theme has none, the settings tabs' symbols, "cpu" and
// "lock" are glyphs drawn here and the others the style's standard icons. Step marks ("1.circle")
// and the glyphs are drawn in the text colour of `palette` (the application's current one when
// none is given). An unknown name gives a null icon.
namespace CompanionSymbols {

QIcon icon(const QString& name, const QStyle* style = nullptr, const QPalette* palette = nullptr);
// The theme's name for a symbol; empty for an unknown one and for the drawn step marks.
QString themeName(const QString& name);

// Made once and shared by every view.
const QColor& warningColor();  // orange: warnings and failure lines
const QColor& successColor();  // green: done steps

}  // namespace CompanionSymbols

}  // namespace pellora
