/*
 * Makes the menu's labels, buttons and boxes, and holds the fonts, inks and text escapes they
 * share. Ink is not set just once: setTone() and setColor() hand it to a ToneKeeper, which filters
 * the widget's events and works the colour out again when the palette, theme, style or parent
 * changes. A tone is the current window text colour, faded or not; a fixed colour first goes
 * through legible(), which shifts it for contrast with the window's background.
 */
#include "PelloraMac/UI/CompanionWidgets.h"

#include "PelloraMac/UI/CompanionElidedLabel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <cmath>
#include <variant>

namespace pellora::CompanionWidgets {

namespace {

// Relative luminance of a colour, as the contrast ratio takes it.
double luminance(const QColor& colour)
{
    // Turns a gamma-encoded sRGB channel into linear light, which is what the weights below apply
    // to: 0.5 becomes about 0.21.
    const auto linear = [](double channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

// The lighter colour is put on top, so the order of the arguments doesn't matter. White and black
// give 1.05 / 0.05 = 21.
double contrastRatio(const QColor& one, const QColor& other)
{
    const double a = luminance(one) + 0.05;
    const double b = luminance(other) + 0.05;
    return a > b ? a / b : b / a;
}

// Holds a widget's tone (or fixed colour) and paints it anew from the current palette whenever the
// palette, the theme or the style changes: a tone baked in once stays light-on-light after the
// desktop turns dark.
class ToneKeeper final : public QObject {
public:
    // The keeper is a child of its widget and is deleted with it, so widget_ needs no null check.
    explicit ToneKeeper(QWidget* widget) : QObject(widget), widget_(widget) { widget->installEventFilter(this); }

    static ToneKeeper& of(QWidget* widget)
    {
        if (auto* kept = widget->findChild<ToneKeeper*>(QString(), Qt::FindDirectChildrenOnly))
            return *kept;
        return *new ToneKeeper(widget);
    }

    // Paints at once, since no palette event need follow a change of ink.
    void keep(std::variant<Tone, QColor> ink)
    {
        ink_ = std::move(ink);
        apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == widget_) {
            switch (event->type()) {
            case QEvent::PaletteChange:
            case QEvent::ApplicationPaletteChange:
            case QEvent::ThemeChange:
            case QEvent::StyleChange:
            case QEvent::ParentChange: apply(); break;
            default: break;
            }
        }
        // False lets the event go on to the widget, which still has to handle the change itself.
        return false;
    }

private:
    void apply()
    {
        // setPalette() below sends the widget a PaletteChange, which comes back through
        // eventFilter(); the flag stops that from recursing.
        if (applying_)
            return;
        applying_ = true;
        QColor toned;
        if (const QColor* fixed = std::get_if<QColor>(&ink_)) {
            toned = legible(*fixed, QApplication::palette(widget_).color(QPalette::Window));
        } else {
            // The application's palette for this kind of widget is the current one; the widget's
            // own palette still holds the colour set before.
            toned = QApplication::palette(widget_).color(QPalette::WindowText);
            const Tone tone = std::get<Tone>(ink_);
            if (tone != Tone::primary)
                toned.setAlphaF(tone == Tone::secondary ? 0.72 : 0.62);
        }
        QPalette palette = widget_->palette();
        if (palette.color(QPalette::WindowText) != toned || palette.color(QPalette::ButtonText) != toned) {
            // Labels draw with WindowText and buttons with ButtonText; setting both lets one
            // keeper serve either kind.
            palette.setColor(QPalette::WindowText, toned);
            palette.setColor(QPalette::ButtonText, toned);
            widget_->setPalette(palette);
        }
        applying_ = false;
    }

    QWidget* widget_;
    std::variant<Tone, QColor> ink_ = Tone::primary;
    bool applying_ = false;
};

}  // namespace

CompanionElidedLabel* elidedLabel(QWidget* parent, const QString& objectName, int lines, Font font, Tone tone)
{
    auto* made = new CompanionElidedLabel(parent);
    made->setObjectName(objectName);
    made->setMaximumLines(lines);
    setFont(made, font);
    setTone(made, tone);
    return made;
}

QLabel* label(QWidget* parent, const QString& objectName, Font font, Tone tone)
{
    auto* made = new QLabel(parent);
    made->setObjectName(objectName);
    // Set while the label is still empty, so a text given later is never tested for markup.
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
    // Sizes start from the application's font and not the widget's, so repeated calls don't shrink
    // it further. A font set in pixels reports no point size, and 10 stands in: a caption is then
    // 8.5.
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
    // Comes after the switch, so it also replaces a headline's heavier weight.
    if (medium)
        chosen.setWeight(QFont::Medium);
    widget->setFont(chosen);
}

void setTone(QWidget* widget, Tone tone)
{
    ToneKeeper::of(widget).keep(tone);
}

void setColor(QWidget* widget, const QColor& color)
{
    ToneKeeper::of(widget).keep(color);
}

QColor legible(const QColor& colour, const QColor& background)
{
    // At a luminance of 0.18, white text gives 1.05 / 0.23 and black 0.23 / 0.05, both just above
    // 4.5. Above it black has more room, below it white.
    const bool lightBackground = luminance(background) > 0.18;
    QColor shown = colour;
    // Each step moves a tenth of the way to black or white: a few steps at most.
    for (int step = 0; step < 10 && contrastRatio(shown, background) < 4.5; ++step) {
        const float keep = 0.9f;
        // Darkening scales the channel itself, 0.8 to 0.72; lightening scales its distance from 1,
        // 0.2 to 0.28.
        shown = lightBackground ? QColor::fromRgbF(shown.redF() * keep, shown.greenF() * keep, shown.blueF() * keep)
                                : QColor::fromRgbF(1 - (1 - shown.redF()) * keep, 1 - (1 - shown.greenF()) * keep,
                                                   1 - (1 - shown.blueF()) * keep);
    }
    // The steps make opaque colours and the ratio ignores alpha, so the caller's alpha is put back
    // at the end.
    shown.setAlpha(colour.alpha());
    return shown;
}

QString buttonText(const QString& text)
{
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString unbrokenWords(const QString& text)
{
    QString joined;
    joined.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        joined.append(text[i]);
        // The index tests keep both neighbours in range. "a-b" and "3-4" get a joiner; a leading
        // or doubled hyphen doesn't.
        if (text[i] == QLatin1Char('-') && i > 0 && i + 1 < text.size() && text[i - 1].isLetterOrNumber()
            && text[i + 1].isLetterOrNumber())
            joined.append(QChar(0x2060));
    }
    return joined;
}

QString toolTipText(const QString& text)
{
    return text.toHtmlEscaped();
}

QCheckBox* checkBox(QWidget* parent, const QString& objectName, const QString& text)
{
    auto* made = new QCheckBox(buttonText(text), parent);
    made->setObjectName(objectName);
    // The accessible name takes the text as given, without the doubled "&" meant for drawing.
    made->setAccessibleName(text);
    return made;
}

QComboBox* comboBox(QWidget* parent, const QString& objectName, const QString& accessibleName)
{
    auto* made = new QComboBox(parent);
    made->setObjectName(objectName);
    made->setAccessibleName(accessibleName);
    // Lets the width follow items that are added after the box has been made.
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
