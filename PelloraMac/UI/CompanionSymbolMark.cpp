/*
 * Paints one symbol in a fixed square. setSymbol() and changeEvent() look the icon up and cache
 * it, and paintEvent() only draws that copy, tinted if a colour was given.
 */
#include "PelloraMac/UI/CompanionSymbolMark.h"

#include "PelloraMac/UI/CompanionSymbols.h"

#include <QEvent>
#include <QPainter>

namespace pellora {

CompanionSymbolMark::CompanionSymbolMark(QWidget* parent, const QString& objectName, int size)
    : QWidget(parent), size_(size)
{
    setObjectName(objectName);
    setFixedSize(size, size);
    setFocusPolicy(Qt::NoFocus);
}

void CompanionSymbolMark::setSymbol(const QString& name, std::optional<QColor> color)
{
    // Callers may set the same symbol at each redraw; an unchanged one costs no lookup or repaint.
    if (name == symbol_ && color == color_)
        return;
    symbol_ = name;
    color_ = std::move(color);
    const QPalette current = palette();
    icon_ = CompanionSymbols::icon(name, style(), &current);
    update();
}

void CompanionSymbolMark::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::ApplicationPaletteChange:
    case QEvent::ThemeChange:
    case QEvent::StyleChange:
        // The cached icon can hold ink from the old palette, so it is fetched again.
        if (!symbol_.isEmpty()) {
            const QPalette current = palette();
            icon_ = CompanionSymbols::icon(symbol_, style(), &current);
            update();
        }
        break;
    default: break;
    }
}

void CompanionSymbolMark::paintEvent(QPaintEvent*)
{
    if (icon_.isNull())
        return;
    QPainter painter(this);
    const int side = std::min(width(), height());
    const QRect area((width() - side) / 2, (height() - side) / 2, side, side);
    if (!color_) {
        icon_.paint(&painter, area);
        return;
    }
    // The icon's shape in the mark's colour.
    const qreal ratio = devicePixelRatioF();
    QPixmap shape = icon_.pixmap(area.size(), ratio);
    QPainter tint(&shape);
    // SourceIn keeps the transparency of the icon and replaces its colours, so only the shape is
    // left.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(shape.rect(), *color_);
    // Painting on the pixmap must end before it is drawn.
    tint.end();
    painter.drawPixmap(area, shape);
}

}  // namespace pellora
