#include "PelloraMac/UI/CompanionSymbols.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QRegularExpression>
#include <QStyle>
#include <array>
#include <string_view>

namespace pellora::CompanionSymbols {

namespace {

struct Symbol {
    std::string_view name;
    const char* themeName;
    QStyle::StandardPixmap fallback;
};

constexpr std::array<Symbol, 19> symbols{{
    {"sparkles", "starred", QStyle::SP_MessageBoxInformation},
    {"person.crop.circle.badge.exclamationmark", "avatar-default", QStyle::SP_MessageBoxWarning},
    {"icloud.slash", "network-offline", QStyle::SP_MessageBoxWarning},
    {"checkmark.icloud", "emblem-ok", QStyle::SP_DialogApplyButton},
    {"gearshape", "preferences-system", QStyle::SP_FileDialogDetailedView},
    {"pause.circle", "media-playback-pause", QStyle::SP_MediaPause},
    {"powerplug", "ac-adapter", QStyle::SP_MessageBoxWarning},
    {"thermometer.medium", "dialog-warning", QStyle::SP_MessageBoxWarning},
    {"clock", "appointment-soon", QStyle::SP_BrowserReload},
    {"tray", "mail-inbox", QStyle::SP_DirIcon},
    {"play.fill", "media-playback-start", QStyle::SP_MediaPlay},
    {"pause.fill", "media-playback-pause", QStyle::SP_MediaPause},
    {"cpu", "computer", QStyle::SP_ComputerIcon},
    {"checkmark.circle.fill", "object-select", QStyle::SP_DialogApplyButton},
    {"lock", "changes-prevent", QStyle::SP_MessageBoxInformation},
    {"arrow.down.doc", "document-save", QStyle::SP_ArrowDown},
    {"exclamationmark.circle", "dialog-warning", QStyle::SP_MessageBoxWarning},
    {"icloud", "network-workgroup", QStyle::SP_DriveNetIcon},
    {"hand.raised", "security-high", QStyle::SP_MessageBoxInformation},
}};

const Symbol* find(const QString& name)
{
    for (const Symbol& symbol : symbols) {
        if (name == QLatin1String(symbol.name.data(), qsizetype(symbol.name.size())))
            return &symbol;
    }
    return nullptr;
}

// "N.circle": the digit in a ring, in the text colour of the current palette (the style's standard
// palette is its light default, dark on a dark desktop).
QIcon stepMark(const QString& digits, const QPalette& palette)
{
    const QColor colour = palette.color(QPalette::WindowText);
    QIcon icon;
    for (const int size : {16, 32, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colour, qMax(1.0, size / 14.0)));
        painter.drawEllipse(QRectF(pixmap.rect()).adjusted(1, 1, -1, -1));
        QFont font = painter.font();
        font.setPixelSize(size * 6 / 10);
        painter.setFont(font);
        painter.drawText(pixmap.rect(), Qt::AlignCenter, digits);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

QString themeName(const QString& name)
{
    const Symbol* symbol = find(name);
    return symbol ? QString::fromLatin1(symbol->themeName) : QString();
}

QIcon icon(const QString& name, const QStyle* style, const QPalette* palette)
{
    static const QRegularExpression step(QStringLiteral("^([0-9]+)\\.circle$"));
    if (const QRegularExpressionMatch match = step.match(name); match.hasMatch())
        return stepMark(match.captured(1), palette ? *palette : QGuiApplication::palette());
    const Symbol* symbol = find(name);
    if (!symbol)
        return QIcon();
    const QIcon themed = QIcon::fromTheme(QString::fromLatin1(symbol->themeName));
    if (!themed.isNull())
        return themed;
    const QStyle* fallbackStyle = style ? style : QApplication::style();
    return fallbackStyle ? fallbackStyle->standardIcon(symbol->fallback) : QIcon();
}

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
