/*
 * Switches the whole application between a fixed dark palette and the style's standard one, as
 * told by a word in a file. follow() takes the file's path from the given environment and makes an
 * object only when there is one. The constructor then sets the style, keeps the light palette,
 * applies the file's word once and starts a timer that applies it again five times a second.
 * applied_ holds the last word acted on, so a tick without a change ends after one short read.
 */
#include "PelloraMac/UI/CompanionTestingPalette.h"

#include <QApplication>
#include <QFile>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>

namespace pellora {

QPalette CompanionTestingPalette::dark()
{
    QPalette palette;
    const QColor window(53, 53, 53);
    const QColor text(255, 255, 255);
    const QColor disabled(127, 127, 127);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(42, 42, 42));
    palette.setColor(QPalette::AlternateBase, QColor(66, 66, 66));
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::red);
    palette.setColor(QPalette::Link, QColor(42, 130, 218));
    palette.setColor(QPalette::Highlight, QColor(42, 130, 218));
    palette.setColor(QPalette::HighlightedText, Qt::black);
    palette.setColor(QPalette::PlaceholderText, QColor(170, 170, 170));
    palette.setColor(QPalette::Light, QColor(80, 80, 80));
    palette.setColor(QPalette::Midlight, QColor(66, 66, 66));
    palette.setColor(QPalette::Mid, QColor(40, 40, 40));
    palette.setColor(QPalette::Dark, QColor(30, 30, 30));
    palette.setColor(QPalette::Shadow, QColor(20, 20, 20));
    // The calls above set a role for every colour group, the disabled one included, so the grey
    // has to come after them or it would be overwritten.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabled);
    return palette;
}

CompanionTestingPalette* CompanionTestingPalette::follow(const QProcessEnvironment& environment, QObject* parent)
{
    const QString file = environment.value(QString::fromLatin1(fileVariable));
    if (file.isEmpty())
        return nullptr;
    return new CompanionTestingPalette(file, parent);
}

CompanionTestingPalette::CompanionTestingPalette(QString file, QObject* parent)
    : QObject(parent), file_(std::move(file))
{
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    // Read once the style is set, so that it belongs to the style now in use.
    light_ = QApplication::style()->standardPalette();
    apply();
    // A poll rather than a file watch: the file may be replaced, and a run waits on the screen anyway.
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, &CompanionTestingPalette::apply);
    poll->start(200);
}

void CompanionTestingPalette::apply()
{
    QFile file(file_);
    // Trimming lets "dark" with a line end count as "dark"; a file that can't be opened counts as
    // "light".
    const QString wanted
        = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.read(16)).trimmed() : QStringLiteral("light");
    // applied_ starts out null, which equals an empty string: an empty file at launch leaves the
    // palette as it is.
    if (wanted == applied_)
        return;
    applied_ = wanted;
    QApplication::setPalette(wanted == QLatin1String("dark") ? dark() : light_);
}

}  // namespace pellora
