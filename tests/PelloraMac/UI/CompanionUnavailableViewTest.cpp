/*
 * Checks that hyphenated words, such as the commands in the sign-in hint, are not split across
 * lines. The first test compares the joined strings exactly, then lays a hint out at a narrow
 * width to show that the joiners really change the line breaks. The second looks up the view's
 * child widgets by object name and checks that its hint has already been through the same joining.
 */
#include "PelloraMac/UI/CompanionUnavailableView.h"

#include "PelloraMac/UI/CompanionSymbolMark.h"
#include "PelloraMac/UI/CompanionWidgets.h"

#include <QLabel>
#include <QTextLayout>
#include <gtest/gtest.h>

namespace pellora::test {
namespace {

// Where `text` breaks in `font` at `width` pixels: the text of each line.
QStringList linesOf(const QString& text, const QFont& font, int width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaks fall at word boundaries, and inside a word only when it does not fit on a line of its
    // own.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.append(text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines;
}

TEST(CompanionUnavailableViewTest, HyphenatedWordsAreJoinedForDisplayOnly)
{
    // A word joiner (U+2060) follows a hyphen only when there is text on both sides of it. A
    // hyphen beside a space or at the start of the string is left alone.
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"pellora-cloud-account sign-in", "pellora-\u2060cloud-\u2060account sign-\u2060in"},
        {"a - b", "a - b"},
        {"-x and x- alone", "-x and x- alone"},
        {"", ""},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(CompanionWidgets::unbrokenWords(QString::fromUtf8(testCase.text)), QString::fromUtf8(testCase.shown))
            << testCase.text;

    // Narrow enough that the plain text breaks at a hyphen; joined, no line ends at one.
    const QString hint = QStringLiteral("Sign in with pellora-cloud-account sign-in, then open Pellora again.");
    const QFont font;
    // The width stops just short of the second hyphen, so "pellora-cloud-" cannot fit and the
    // first line ends after "pellora-".
    const int width = QFontMetrics(font).horizontalAdvance(QStringLiteral("Sign in with pellora-cloud"));
    const auto endsAtAHyphen = [](const QStringList& lines) {
        // The last line is skipped, since it ends with the text and not at a break.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i)
            if (lines[i].trimmed().endsWith(QLatin1Char('-')))
                return true;
        return false;
    };
    // Without this precondition the next check could pass simply because the width never forced a
    // break at a hyphen.
    ASSERT_TRUE(endsAtAHyphen(linesOf(hint, font, width)));
    EXPECT_FALSE(endsAtAHyphen(linesOf(CompanionWidgets::unbrokenWords(hint), font, width)));
}

TEST(CompanionUnavailableViewTest, TheTitleCarriesItsSymbolAndTheHintKeepsCommandsWhole)
{
    CompanionUnavailableView view;
    const auto* symbol = view.findChild<CompanionSymbolMark*>(QStringLiteral("companion-unavailable-symbol"));
    ASSERT_NE(symbol, nullptr);
    EXPECT_EQ(symbol->symbol(), QStringLiteral("icloud.slash"));
    const auto* hint = view.findChild<QLabel*>(QStringLiteral("companion-unavailable-hint"));
    ASSERT_NE(hint, nullptr);
    EXPECT_FALSE(hint->text().isEmpty());
    // Stripping the joiners and adding them again must give the same text. text() returns a copy,
    // so remove() does not alter the label.
    EXPECT_EQ(hint->text(), CompanionWidgets::unbrokenWords(hint->text().remove(QChar(0x2060))));
}

}  // namespace
}  // namespace pellora::test
