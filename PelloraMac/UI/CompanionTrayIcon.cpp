/*
 * Draws the tray's icon at six sizes, picking the light or dark picture by the panel's window
 * colour and painting the count over it when there is one. icon() settles the ink once through
 * inkFor() and has picture() make each size.
 */
#include "PelloraMac/UI/CompanionTrayIcon.h"

#include "PelloraMac/Shell/AppLocalization.h"

#include <QPainter>

namespace pellora::CompanionTrayIcon {

namespace {

// White figures on this red have a contrast ratio above 6:1.
const QColor badgeFill(0xC0, 0x1C, 0x1C);

}  // namespace

Ink inkFor(const QPalette& panel)
{
    // Lightness runs from 0 to 255 and is split in the middle: a panel of (53, 53, 53) has 53 and
    // gets light ink.
    return panel.color(QPalette::Window).lightness() < 128 ? Ink::light : Ink::dark;
}

QPixmap picture(Ink ink, const QString& badge, int size)
{
    const QString file
        = ink == Ink::light ? QStringLiteral("/MenuBarIcon-light.png") : QStringLiteral("/MenuBarIcon-dark.png");
    QPixmap pixmap = QPixmap(AppLocalization::appBundlePath() + file)
                         .scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (badge.isEmpty())
        return pixmap;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // At size 32 the disc is 16 pixels wide, starting at x 16 and y 0, and its figures are 11
    // pixels high.
    const QRectF disc(size / 2.0, 0, size / 2.0, size / 2.0);
    // A ring in the panel's own tone keeps the disc apart from the book's outline beneath it.
    const QColor ring = ink == Ink::light ? QColor(0x20, 0x20, 0x20) : QColor(0xF5, 0xF5, 0xF5);
    painter.setPen(QPen(ring, std::max(1.0, size / 24.0)));
    painter.setBrush(badgeFill);
    painter.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
    QFont font = painter.font();
    font.setPixelSize(int(disc.height() * 0.7));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // "12" is drawn as it is, "100" as a single "…".
    painter.drawText(disc, Qt::AlignCenter, badge.size() > 2 ? QString(QChar(0x2026)) : badge);
    painter.end();
    return pixmap;
}

QIcon icon(const QString& badge, const QPalette& panel)
{
    const Ink ink = inkFor(panel);
    QIcon drawn;
    for (const int size : {16, 22, 24, 32, 48, 64})
        drawn.addPixmap(picture(ink, badge, size));
    // A count has to return before the theme lookup, since the theme's icon would take the place
    // of the badge.
    if (!badge.isEmpty())
        return drawn;
    return QIcon::fromTheme(QString::fromLatin1(themeName), drawn);
}

}  // namespace pellora::CompanionTrayIcon
