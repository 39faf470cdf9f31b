/*
 * Paints the cover tile of a share card by hand. setCover stores the colour, domain and symbol
 * name, and the next paint event draws them in layers: tile, symbol, then text.
 */
#include "PelloraShare/ShareCoverView.h"

#include "PelloraShareCore/ShareSupport/SharePageCoverSymbol.h"
#include "PelloraShareCore/ShareSupport/ShareSheetMetrics.h"

#include <QPainter>
#include <QPainterPath>

namespace pellora {

ShareCoverView::ShareCoverView(QWidget* parent) : QWidget(parent)
{
    setFixedSize(int(ShareSheetMetrics::coverWidth), int(ShareSheetMetrics::cardHeight));
}

void ShareCoverView::setCover(const SharePageCoverSwatch& swatch, const QString& coverDomain, const QString& symbolName)
{
    swatch_ = swatch;
    coverDomain_ = coverDomain;
    symbolName_ = symbolName;
    // The domain is painted rather than held in a label, so assistive tools learn it from this
    // name.
    setAccessibleName(coverDomain);
    update();
}

void ShareCoverView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // One pixel of inset keeps the smoothed edge of the tile inside the widget.
    const QRectF bounds = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath tile;
    tile.addRoundedRect(bounds, 10, 10);
    painter.fillPath(tile, QColor::fromRgbF(float(swatch_.red), float(swatch_.green), float(swatch_.blue)));

    painter.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The symbol sits in the upper part: with bounds 100 high, its centre is 36 below the top and
    // the text starts at 62.
    const QPointF centre(bounds.center().x(), bounds.top() + bounds.height() * 0.36);
    if (symbolName_ == QLatin1String(SharePageCoverSymbol::checkmark)) {
        const QPointF points[] = {centre + QPointF(-14, 0), centre + QPointF(-4, 10), centre + QPointF(16, -12)};
        painter.drawPolyline(points, 3);
    } else {
        // Any name other than the checkmark's gets this notched ribbon, outlined without a fill
        // because no brush is set.
        const QPointF points[] = {centre + QPointF(-10, -16), centre + QPointF(10, -16), centre + QPointF(10, 16),
                                  centre + QPointF(0, 6), centre + QPointF(-10, 16)};
        painter.drawPolygon(points, 5);
    }

    QFont font = painter.font();
    font.setBold(true);
    font.setPointSizeF(8);
    painter.setFont(font);
    const QRectF textArea(bounds.left() + 6, bounds.top() + bounds.height() * 0.62, bounds.width() - 12,
                          bounds.height() * 0.34);
    // Elision allows about two lines: a text area 60 wide cuts the domain at 120.
    painter.drawText(textArea, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWrapAnywhere,
                     painter.fontMetrics().elidedText(coverDomain_, Qt::ElideRight, int(textArea.width() * 2)));
}

}  // namespace pellora
