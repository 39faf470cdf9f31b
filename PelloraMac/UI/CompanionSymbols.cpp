/*
 * Turns symbol names into icons through a fixed table. icon() first handles numbered step marks,
 * then tries the desktop theme, then a glyph painted here, and last the standard icon of the
 * style. The painted ones go through inked(), which renders them at several sizes in the palette's
 * text colour, so a caller has to fetch them again when the palette changes.
 */
#include "PelloraMac/UI/CompanionSymbols.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QRegularExpression>
#include <QStyle>
#include <array>
#include <string_view>

namespace pellora::CompanionSymbols {

namespace {

// A glyph drawn in a 16 × 16 box with the painter's pen and brush, for a theme that lacks the icon.
using Glyph = void (*)(QPainter&);

// Each tooth reaches from 7.5 to 4.5 units from the centre and the ring's outer radius is 5.2, so
// they overlap by 0.7 and leave no gap.
void gear(QPainter& painter)
{
    for (int tooth = 0; tooth < 8; ++tooth) {
        // Saving and restoring keeps the turns from adding up: tooth 3 is rotated by 135 degrees
        // from the upright, not from tooth 2.
        painter.save();
        painter.translate(8, 8);
        painter.rotate(tooth * 45.0);
        painter.drawRect(QRectF(-1.2, -7.5, 2.4, 3));
        painter.restore();
    }
    // With the path's default odd-even fill, the inner circle becomes a hole in the outer one.
    QPainterPath ring;
    ring.addEllipse(QPointF(8, 8), 5.2, 5.2);
    ring.addEllipse(QPointF(8, 8), 2.2, 2.2);
    painter.drawPath(ring);
}

void sparkles(QPainter& painter)
{
    // The centre is the control point of all four curves, which pulls the sides inwards and leaves
    // four sharp tips.
    const auto star = [&](QPointF centre, double radius) {
        QPainterPath path;
        path.moveTo(centre.x(), centre.y() - radius);
        path.quadTo(centre, QPointF(centre.x() + radius, centre.y()));
        path.quadTo(centre, QPointF(centre.x(), centre.y() + radius));
        path.quadTo(centre, QPointF(centre.x() - radius, centre.y()));
        path.quadTo(centre, QPointF(centre.x(), centre.y() - radius));
        painter.drawPath(path);
    };
    star({6.5, 9}, 6);
    star({12.5, 3.5}, 3);
}

void cloud(QPainter& painter)
{
    QPainterPath path;
    path.addEllipse(QPointF(5, 10), 3.5, 3.5);
    path.addEllipse(QPointF(8.5, 7), 4.5, 4.5);
    path.addEllipse(QPointF(12, 10), 3.5, 3.5);
    path.addRect(QRectF(5, 9, 7, 4.5));
    painter.drawPath(path.simplified());
}

// The outline mirrors itself about x = 8: 14 on the right answers to 2 on the left, and 11 to 5.
void shield(QPainter& painter)
{
    QPainterPath path;
    path.moveTo(8, 1);
    path.lineTo(14, 3.5);
    path.cubicTo(14, 10, 11, 13.5, 8, 15);
    path.cubicTo(5, 13.5, 2, 10, 2, 3.5);
    path.closeSubpath();
    painter.drawPath(path);
}

void chip(QPainter& painter)
{
    painter.drawRoundedRect(QRectF(3.5, 3.5, 9, 9), 1.5, 1.5);
    for (int pin = 0; pin < 3; ++pin) {
        // The pins sit at 5.2, 8 and 10.8, evenly about the middle of the box. They end at 3 and
        // start again at 13, half a unit clear of the body, which spans 3.5 to 12.5.
        const double at = 5.2 + pin * 2.8;
        painter.drawRect(QRectF(at - 0.6, 0.5, 1.2, 2.5));
        painter.drawRect(QRectF(at - 0.6, 13, 1.2, 2.5));
        painter.drawRect(QRectF(0.5, at - 0.6, 2.5, 1.2));
        painter.drawRect(QRectF(13, at - 0.6, 2.5, 1.2));
    }
}

void padlock(QPainter& painter)
{
    painter.drawRoundedRect(QRectF(3, 7, 10, 8), 1.5, 1.5);
    QPen pen = painter.pen();
    pen.setWidthF(1.6);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(QRectF(5, 2, 6, 9), 0, 180 * 16);
    painter.drawLine(QPointF(5, 6.5), QPointF(5, 7.5));
    painter.drawLine(QPointF(11, 6.5), QPointF(11, 7.5));
}

struct Symbol {
    std::string_view name;
    const char* themeName;
    QStyle::StandardPixmap fallback;
    Glyph glyph = nullptr;  // drawn instead of `fallback` when the theme lacks the icon
};

// Keep the size equal to the number of rows: too many rows do not compile, while too few leave
// empty entries, which an empty name would match. Two symbols may share a theme icon, as both
// pause symbols do.
constexpr std::array<Symbol, 19> symbols{{
    {"sparkles", "starred", QStyle::SP_MessageBoxInformation, sparkles},
    {"person.crop.circle.badge.exclamationmark", "avatar-default", QStyle::SP_MessageBoxWarning},
    {"icloud.slash", "network-offline", QStyle::SP_MessageBoxWarning},
    {"checkmark.icloud", "emblem-ok", QStyle::SP_DialogApplyButton},
    {"gearshape", "preferences-system", QStyle::SP_FileDialogDetailedView, gear},
    {"pause.circle", "media-playback-pause", QStyle::SP_MediaPause},
    {"powerplug", "ac-adapter", QStyle::SP_MessageBoxWarning},
    {"thermometer.medium", "dialog-warning", QStyle::SP_MessageBoxWarning},
    {"clock", "appointment-soon", QStyle::SP_BrowserReload},
    {"tray", "mail-inbox", QStyle::SP_DirIcon},
    {"play.fill", "media-playback-start", QStyle::SP_MediaPlay},
    {"pause.fill", "media-playback-pause", QStyle::SP_MediaPause},
    {"cpu", "computer", QStyle::SP_ComputerIcon, chip},
    {"checkmark.circle.fill", "object-select", QStyle::SP_DialogApplyButton},
    {"lock", "changes-prevent", QStyle::SP_MessageBoxInformation, padlock},
    {"arrow.down.doc", "document-save", QStyle::SP_ArrowDown},
    {"exclamationmark.circle", "dialog-warning", QStyle::SP_MessageBoxWarning},
    {"icloud", "network-workgroup", QStyle::SP_DriveNetIcon, cloud},
    {"hand.raised", "security-high", QStyle::SP_MessageBoxInformation, shield},
}};

// Looks for an exact, case-sensitive match and returns null for an unknown name. The result points
// into the constant table, so it stays valid.
const Symbol* find(const QString& name)
{
    for (const Symbol& symbol : symbols) {
        if (name == QLatin1String(symbol.name.data(), qsizetype(symbol.name.size())))
            return &symbol;
    }
    return nullptr;
}

// An icon at 16, 32 and 64 pixels, each painted by `paint` (antialiased, on transparency) in the
// text colour of `palette` (the style's standard palette is its light default, dark on a dark
// desktop).
template <typename Paint>
QIcon inked(const QPalette& palette, Paint paint)
{
    const QColor colour = palette.color(QPalette::WindowText);
    QIcon icon;
    for (const int size : {16, 32, 64}) {
        QPixmap pixmap(size, size);
        // A new pixmap has undefined content, so it is cleared before painting.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(painter, size, colour);
        // The painter must let go of the pixmap before the icon takes it.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// `glyph`, filled.
QIcon drawn(Glyph glyph, const QPalette& palette)
{
    return inked(palette, [glyph](QPainter& painter, int size, const QColor& colour) {
        // Maps the 16-unit box to the whole pixmap: at 64 pixels the scale is 4, so a glyph needs
        // one set of coordinates for all sizes.
        painter.scale(size / 16.0, size / 16.0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        glyph(painter);
    });
}

// "N.circle": the digit in a ring.
QIcon stepMark(const QString& digits, const QPalette& palette)
{
    return inked(palette, [&digits](QPainter& painter, int size, const QColor& colour) {
        painter.setPen(QPen(colour, qMax(1.0, size / 14.0)));
        const QRectF box(0, 0, size, size);
        painter.drawEllipse(box.adjusted(1, 1, -1, -1));
        QFont font = painter.font();
        // Integer arithmetic makes the digits 9, 19 and 38 pixels high for sizes 16, 32 and 64.
        font.setPixelSize(size * 6 / 10);
        painter.setFont(font);
        painter.drawText(box, Qt::AlignCenter, digits);
    });
}

}  // namespace

// Gives an empty string for a name not in the table, which includes the numbered step marks, since
// icon() recognises those by pattern.
QString themeName(const QString& name)
{
    const Symbol* symbol = find(name);
    return symbol ? QString::fromLatin1(symbol->themeName) : QString();
}

// Style and palette may both be null, and the application's own are then used. The palette matters
// only for icons painted here, the style only for the last fallback.
QIcon icon(const QString& name, const QStyle* style, const QPalette* palette)
{
    // Built once and kept for later calls. Only digits may stand before ".circle", so "12.circle"
    // is a step mark, while "pause.circle" goes on to the table.
    static const QRegularExpression step(QStringLiteral("^([0-9]+)\\.circle$"));
    if (const QRegularExpressionMatch match = step.match(name); match.hasMatch())
        return stepMark(match.captured(1), palette ? *palette : QGuiApplication::palette());
    const Symbol* symbol = find(name);
    // An unknown name gives a null icon, which the caller has to expect.
    if (!symbol)
        return QIcon();
    const QIcon themed = QIcon::fromTheme(QString::fromLatin1(symbol->themeName));
    if (!themed.isNull())
        return themed;
    // A glyph takes precedence over the style's standard icon, which serves rows without one.
    if (symbol->glyph)
        return drawn(symbol->glyph, palette ? *palette : QGuiApplication::palette());
    const QStyle* fallbackStyle = style ? style : QApplication::style();
    return fallbackStyle ? fallbackStyle->standardIcon(symbol->fallback) : QIcon();
}

// The colour is a function-local static, so the returned reference stays valid after the call;
// successColor() works in the same way.
const QColor& warningColor()
{
    static const QColor orange(255, 149, 0);
    return orange;
}

const QColor& successColor()
{
    static const QColor green(52, 199, 89);
    return green;
}

}  // namespace pellora::CompanionSymbols
