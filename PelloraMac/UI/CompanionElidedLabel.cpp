/*
 * Breaks a text into lines itself and hands QLabel the finished result. fullText_ is the source;
 * layOut() computes the lines for a width, and relayout() puts them into the base label and brings
 * the elided flag, line count, tooltip and accessible name into step. The setters and the resize,
 * font and show events lead to relayout(), while heightForWidth() runs the same computation for a
 * width that is only proposed. Text has to be set through setFullText(), because the next
 * relayout() overwrites what a direct QLabel::setText() put there.
 */
#include "PelloraMac/UI/CompanionElidedLabel.h"

#include "PelloraMac/UI/CompanionWidgets.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>

namespace pellora {

namespace {

constexpr QChar ellipsis(0x2026);

// Line breaks and tabs would make lines of their own; a shown line holds spaces only.
QString oneLine(QString text)
{
    for (QChar& c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t') || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return text;
}

}  // namespace

CompanionElidedLabel::CompanionElidedLabel(QWidget* parent) : QLabel(parent)
{
    // Plain text keeps markup characters literal, and wrapping stays off because relayout() has
    // already put the line breaks in.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

CompanionElidedLabel::Shown CompanionElidedLabel::layOut(const QString& text, const QFont& font, int width,
                                                         int maximumLines)
{
    const QString flat = oneLine(text);
    // Blank text still counts as one line, so the label keeps the height of a line.
    if (flat.trimmed().isEmpty())
        return {{QString()}, false};
    maximumLines = std::max(1, maximumLines);
    width = std::max(1, width);
    QTextLayout layout(flat, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    Shown shown;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // How much text a line takes is known only once its width is set.
        line.setLineWidth(width);
        const int start = line.textStart();
        // With maximumLines 3 this holds once two lines are stored; with 1 it holds at once, and
        // the whole text goes through eliding.
        if (int(shown.lines.size()) == maximumLines - 1) {
            // The last line allowed takes the rest, shortened by the font's own eliding, which
            // cuts between grapheme clusters.
            const QString rest = flat.mid(start).trimmed();
            const QString last = QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            shown.elided = last != rest;
            shown.lines.append(last);
            break;
        }
        shown.lines.append(flat.mid(start, line.textLength()).trimmed());
    }
    layout.endLayout();
    // A line of nothing but spaces is empty after trimming; at the end such lines would only add
    // height.
    while (shown.lines.size() > 1 && shown.lines.last().isEmpty())
        shown.lines.removeLast();
    return shown;
}

QStringList CompanionElidedLabel::lines(const QString& text, const QFont& font, int width, int maximumLines)
{
    return layOut(text, font, width, maximumLines).lines;
}

void CompanionElidedLabel::setFullText(const QString& text)
{
    if (text == fullText_)
        return;
    fullText_ = text;
    relayout();
    updateGeometry();
}

// Only the tooltip depends on this text, so the size hints need no update.
void CompanionElidedLabel::setHelpText(const QString& text)
{
    helpText_ = text;
    relayout();
}

void CompanionElidedLabel::setMaximumLines(int lines)
{
    maximumLines_ = std::max(1, lines);
    relayout();
    updateGeometry();
}

// QLabel's margin() applies on each side, hence twice, on top of the contents margins.
int CompanionElidedLabel::textWidth(int width) const
{
    const QMargins margins = contentsMargins();
    return width - margins.left() - margins.right() - 2 * std::max(0, margin());
}

int CompanionElidedLabel::extraHeight() const
{
    const QMargins margins = contentsMargins();
    return margins.top() + margins.bottom() + 2 * std::max(0, margin());
}

// Leaves shownLines_ alone, since the width asked about need not be the one the label gets.
int CompanionElidedLabel::heightForWidth(int width) const
{
    const int count = int(lines(fullText_, font(), textWidth(width), maximumLines_).size());
    return QFontMetrics(font()).lineSpacing() * count + extraHeight();
}

QSize CompanionElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    // The last term is one pixel of slack beyond the measured text width, which is in whole
    // pixels.
    const int natural = metrics.horizontalAdvance(oneLine(fullText_)) + margins.left() + margins.right()
        + 2 * std::max(0, margin()) + 1;
    return {natural, metrics.lineSpacing() * shownLines_ + extraHeight()};
}

// Takes the smaller of two widths, so a label with very short text does not demand more than its
// natural width.
QSize CompanionElidedLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    // Room for a character and the ellipsis at least.
    const int least = std::min(sizeHint().width(),
                               metrics.horizontalAdvance(QStringLiteral("M") + ellipsis) + margins.left()
                                   + margins.right() + 2 * std::max(0, margin()));
    // As high as the lines shown at the present width: never fewer, or the last would be cut.
    return {least, metrics.lineSpacing() * shownLines_ + extraHeight()};
}

void CompanionElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    relayout();
}

void CompanionElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // A new font can change the height even when the number of lines stays the same, and
    // relayout() asks for new geometry itself only when that number changes.
    if (event->type() == QEvent::FontChange) {
        relayout();
        updateGeometry();
    }
}

void CompanionElidedLabel::showEvent(QShowEvent* event)
{
    // While hidden the label held its text unbroken, so the lines have to be worked out now even
    // if the size has not changed.
    QLabel::showEvent(event);
    relayout();
}

void CompanionElidedLabel::relayout()
{
    // A hidden label has no width of its own yet: it holds the whole text until it is laid out.
    const Shown shown = isVisible() ? layOut(fullText_, font(), textWidth(width()), maximumLines_)
                                    : Shown{{oneLine(fullText_)}, false};
    const QString joined = shown.lines.join(QLatin1Char('\n'));
    elided_ = shown.elided;
    // Both size hints multiply by shownLines_, so a new count needs new geometry.
    if (const int count = std::max(1, int(shown.lines.size())); count != shownLines_) {
        shownLines_ = count;
        updateGeometry();
    }
    if (joined != QLabel::text())
        QLabel::setText(joined);
    setToolTip(CompanionWidgets::toolTipText(elided_ ? fullText_ : helpText_));
    // Assistive tools read the whole text, not the shortened one.
    setAccessibleName(elided_ ? oneLine(fullText_) : QString());
}

}  // namespace pellora
