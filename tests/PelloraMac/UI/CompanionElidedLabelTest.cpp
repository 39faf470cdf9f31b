/*
 * Checks how titles are broken into lines and shortened, first on the bare line breaking of
 * CompanionElidedLabel, then on a laid-out CompanionArticleTitle. The table cases call the static
 * function with a fixed font size and width and pass each result to expectWholeGraphemes, which
 * finds every line again in the source text and looks at the cluster boundaries at both its ends.
 * The widget test puts a long title in a narrow window, compares the shown text, tool tip and
 * label size, and then sets a short title on the same widget.
 */
#include "PelloraMac/UI/CompanionElidedLabel.h"

#include "PelloraMac/UI/CompanionArticleTitle.h"
#include "tests/fixtures/PelloraMac/CompanionUITestSupport.h"

#include <QFontMetrics>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace pellora::test {
namespace {

const QChar ellipsis(0x2026);

// Every shown line is a run of whole grapheme clusters of `text`, in order, and none is wider
// than `width`; only the last may end in the ellipsis.
void expectWholeGraphemes(const QStringList& lines, const QString& text, const QFont& font, int width)
{
    const QFontMetrics metrics(font);
    // The boundaries are those of the whole text, not of the line: half a flag alone would pass
    // for a cluster. A flag is four UTF-16 units, so a line of ten units from the start would end
    // between the boundaries 8 and 12 and fail.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype from = 0;
    for (qsizetype index = 0; index < lines.size(); ++index) {
        QString line = lines[index];
        EXPECT_LE(metrics.horizontalAdvance(line), width) << qPrintable(line);
        if (line.endsWith(ellipsis)) {
            EXPECT_EQ(index, lines.size() - 1) << "only the last line is shortened";
            line.chop(1);
        }
        // A space at the wrap may be kept or dropped, so the ends are left out of the comparison.
        line = line.trimmed();
        const qsizetype at = text.indexOf(line, from);
        ASSERT_GE(at, 0) << qPrintable(line);
        graphemes.setPosition(at);
        EXPECT_TRUE(graphemes.isAtBoundary()) << qPrintable(line);
        graphemes.setPosition(at + line.size());
        EXPECT_TRUE(graphemes.isAtBoundary()) << qPrintable(line);
        // The next line is looked for only after this one, which keeps repeated words from
        // matching an earlier place and so proves the order.
        from = at + line.size();
    }
}

TEST(CompanionElidedLabelTest, TextsEndInAnEllipsisAtTheLineLimitBetweenGraphemes)
{
    QFont font;
    font.setPointSizeF(10);
    const QString flags = QString::fromUtf8("\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5").repeated(40);  // 🇯🇵, a pair
    const QString accents = QString::fromUtf8("e\xCC\x81").repeated(120);                      // é, combined
    struct Case {
        const char* name;
        QString text;
        int lines;
        bool elided;
        // The number of lines expected back, which can be below the limit: a short text with a
        // limit of two gives one line.
        qsizetype shownLines;
    };
    const Case cases[] = {
        {.name = "fits", .text = QStringLiteral("Short title"), .lines = 1, .elided = false, .shownLines = 1},
        {.name = "one line of many words",
         .text = QStringLiteral("A rather long article title about the weather in the hills this spring").repeated(2),
         .lines = 1,
         .elided = true,
         .shownLines = 1},
        {.name = "two lines of many words",
         .text = QStringLiteral("A rather long article title about the weather in the hills this spring").repeated(3),
         .lines = 2,
         .elided = true,
         .shownLines = 2},
        {.name = "two lines that fit",
         .text = QStringLiteral("Two short words"),
         .lines = 2,
         .elided = false,
         .shownLines = 1},
        {.name = "Japanese without spaces",
         .text
         = QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE8\xA8\x98\xE4\xBA\x8B").repeated(12),
         .lines = 2,
         .elided = true,
         .shownLines = 2},
        {.name = "flag pairs", .text = flags, .lines = 1, .elided = true, .shownLines = 1},
        {.name = "combining accents", .text = accents, .lines = 2, .elided = true, .shownLines = 2},
    };
    const int width = 160;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList lines = CompanionElidedLabel::lines(c.text, font, width, c.lines);
        EXPECT_EQ(lines.size(), c.shownLines) << qPrintable(lines.join(QLatin1Char('|')));
        EXPECT_EQ(lines.last().endsWith(ellipsis), c.elided) << qPrintable(lines.join(QLatin1Char('|')));
        expectWholeGraphemes(lines, c.text, font, width);
    }
    // Line breaks of the text make no lines of their own.
    EXPECT_EQ(CompanionElidedLabel::lines(QStringLiteral("One\nTwo"), font, 400, 2), QStringList{"One Two"});
}

using CompanionArticleTitleTest = CompanionViewFixture;

TEST_F(CompanionArticleTitleTest, ALongTitleIsShortenedToItsLinesNeverCut)
{
    const QString long_
        = QStringLiteral("Notes on a very long article whose title goes on well past the edge").repeated(3);
    for (const int limit : {1, 2}) {
        SCOPED_TRACE(limit);
        QWidget window;
        // The fixed width leaves the layout no way to make room for the title by widening the
        // window.
        window.setFixedWidth(220);
        auto* column = new QVBoxLayout(&window);
        auto* title = new CompanionArticleTitle(view, &window);
        title->setMaximumLines(limit);
        column->addWidget(title);
        title->setTitle(long_);
        shown(&window);

        auto* label = child<CompanionElidedLabel>(title, "companion-article-title-text");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(title->fullText(), long_);
        EXPECT_TRUE(title->shownText().endsWith(ellipsis)) << qPrintable(title->shownText());
        // Lines are joined by a line break, so a limit of two gives one break and a limit of one
        // gives none.
        EXPECT_EQ(title->shownText().count(QLatin1Char('\n')), limit - 1);
        EXPECT_TRUE(label->isElided());
        EXPECT_EQ(label->toolTip(), long_);
        // Drawn whole: every shown line fits the label's width, and the label is as high as its lines.
        const QFontMetrics metrics(label->font());
        for (const QString& line : title->shownText().split(QLatin1Char('\n')))
            EXPECT_LE(metrics.horizontalAdvance(line), label->contentsRect().width()) << qPrintable(line);
        EXPECT_GE(label->contentsRect().height(), metrics.lineSpacing() * limit);

        // A title that fits is shown as given.
        title->setTitle(QStringLiteral("Short"));
        // Gives the event loop two turns to lay out the new title before the label is read.
        spinTurns(2);
        EXPECT_EQ(title->shownText(), QStringLiteral("Short"));
        EXPECT_FALSE(label->isElided());
        // The tool tip carries the full title only while the label cannot.
        EXPECT_TRUE(label->toolTip().isEmpty());
    }
}

}  // namespace
}  // namespace pellora::test
