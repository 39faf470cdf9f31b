#include "PelloraMac/UI/CompanionWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

namespace pellora::CompanionWidgets {

QLabel* label(QWidget* parent, const QString& objectName, Font font, Tone tone)
{
    auto* made = new QLabel(parent);
    made->setObjectName(objectName);
    made->setTextFormat(Qt::PlainText);
    made->setWordWrap(true);
    setFont(made, font);
    setTone(made, tone);
    return made;
}

QPushButton* button(QWidget* parent, const QString& objectName, const QString& text, Font font)
{
    auto* made = new QPushButton(buttonText(text), parent);
    made->setObjectName(objectName);
    made->setAccessibleName(text);
    setFont(made, font);
    return made;
}

void setFont(QWidget* widget, Font font, bool medium)
{
    QFont chosen = widget->font();
    const qreal base = QFont().pointSizeF() > 0 ? QFont().pointSizeF() : 10;
    switch (font) {
    case Font::body: chosen.setPointSizeF(base); break;
    case Font::caption: chosen.setPointSizeF(base * 0.85); break;
    case Font::callout: chosen.setPointSizeF(base * 0.95); break;
    case Font::headline:
        chosen.setPointSizeF(base);
        chosen.setWeight(QFont::DemiBold);
        break;
    }
    if (medium)
        chosen.setWeight(QFont::Medium);
    widget->setFont(chosen);
}

void setTone(QWidget* widget, Tone tone)
{
    QPalette palette = widget->palette();
    const QColor text = QPalette().color(QPalette::WindowText);
    QColor toned = text;
    if (tone != Tone::primary)
        toned.setAlphaF(tone == Tone::secondary ? 0.7 : 0.5);
    palette.setColor(QPalette::WindowText, toned);
    palette.setColor(QPalette::ButtonText, toned);
    widget->setPalette(palette);
}

void setColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

QString buttonText(const QString& text)
{
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString toolTipText(const QString& text)
{
    return text.toHtmlEscaped();
}

QCheckBox* checkBox(QWidget* parent, const QString& objectName, const QString& text)
{
    auto* made = new QCheckBox(buttonText(text), parent);
    made->setObjectName(objectName);
    made->setAccessibleName(text);
    return made;
}

QComboBox* comboBox(QWidget* parent, const QString& objectName, const QString& accessibleName)
{
    auto* made = new QComboBox(parent);
    made->setObjectName(objectName);
    made->setAccessibleName(accessibleName);
    made->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return made;
}

QGroupBox* groupBox(QWidget* parent, const QString& objectName, const QString& title)
{
    auto* made = new QGroupBox(buttonText(title), parent);
    made->setObjectName(objectName);
    made->setAccessibleName(title);
    return made;
}

}  // namespace pellora::CompanionWidgets
