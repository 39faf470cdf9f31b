#pragma once

#include <QColor>
#include <QString>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QWidget;

namespace pellora {

class CompanionElidedLabel;

// Small pieces every menu view builds with. Texts here may come from a phone or a model folder,
// so labels never interpret markup and button texts never make shortcuts.
namespace CompanionWidgets {

enum class Font { body, caption, callout, headline };
enum class Tone { primary, secondary, tertiary };

// A plain-text label ("<b>" shows as typed), wrapping, with the object name given.
QLabel* label(QWidget* parent, const QString& objectName, Font font = Font::body, Tone tone = Tone::primary);
// A plain-text label of at most `lines` lines, ended with "…" where the text goes on.
CompanionElidedLabel* elidedLabel(QWidget* parent, const QString& objectName, int lines, Font font = Font::body,
                                  Tone tone = Tone::primary);
// A push button showing `text` as typed, named by it for assistive tools.
QPushButton* button(QWidget* parent, const QString& objectName, const QString& text, Font font = Font::body);
void setFont(QWidget* widget, Font font, bool medium = false);
// The text in the tone of the current palette, kept when the palette or the theme changes later.
void setTone(QWidget* widget, Tone tone);
// The text in a fixed colour (warnings), instead of a tone.
void setColor(QWidget* widget, const QColor& color);

// `colour` as text on `background`: darkened on a light background, lightened on a dark one, until
// the two reach a contrast ratio of 4.5:1 (the system orange is too light to read on a light window).
QColor legible(const QColor& colour, const QColor& background);

// "&" doubled, so "R&D" shows as typed instead of making Alt+D a shortcut.
QString buttonText(const QString& text);
// `text` for a wrapping label that must not break a word at its hyphen (a command such as
// "pellora-cloud-account" stays on one line): a word joiner after every hyphen between two letters.
// For display only: the joiners would come along with a copy.
QString unbrokenWords(const QString& text);
// Tooltips are rich text when they look like markup: escape what may come from outside.
QString toolTipText(const QString& text);

// A check box (a switch of the settings) showing `text` as typed, named by it.
QCheckBox* checkBox(QWidget* parent, const QString& objectName, const QString& text);
// A combo box named `accessibleName` (assistive tools would otherwise read its current item).
QComboBox* comboBox(QWidget* parent, const QString& objectName, const QString& accessibleName);
// A section of a settings page, its title shown as typed.
QGroupBox* groupBox(QWidget* parent, const QString& objectName, const QString& title);

}  // namespace CompanionWidgets

}  // namespace pellora
