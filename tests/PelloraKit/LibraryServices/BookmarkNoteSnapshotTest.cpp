/*
 * Checks searching, excerpts and equality of note snapshots, using values built in memory with no
 * store. Searching and excerpts work on normalised text, yet an excerpt is cut from the stored
 * text, so positions have to be mapped back. Lengths and offsets count visible characters, not
 * string units.
 */
#include "PelloraKit/LibraryServices/BookmarkNoteSnapshot.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

// Ids and times are the same for each note, so two notes differ only in quote and comment. The
// prefix and suffix contain "needle" to expose a search that wrongly reads them.
BookmarkNoteSnapshot note(const QString& quote, std::optional<QString> comment = std::nullopt)
{
    return {QUuid(),
            QUuid(),
            quote,
            std::move(comment),
            QStringLiteral("https://a.example/"),
            Date(1),
            Date(1),
            QStringLiteral("needle before"),
            QStringLiteral("needle after")};
}

// 300 characters, "needle" beginning at character 100.
QString quoteWithNeedleAt100()
{
    return QString(100, QLatin1Char('a')) + QStringLiteral("needle") + QString(194, QLatin1Char('b'));
}

TEST(BookmarkNoteSnapshotTest, MatchingNormalisesQueryAndTextAndSearchesQuoteAndCommentOnly)
{
    // Full-width letters must match plain ones, whatever their case, and spaces around the query
    // are dropped.
    const auto snapshot = note(QStringLiteral("Ｆｕｌｌ Width Quote"), QStringLiteral("A Comment"));
    EXPECT_TRUE(snapshot.matches(QStringLiteral(" FULL width ")));
    EXPECT_TRUE(snapshot.matches(QStringLiteral("comment")));
    // A blank query matches nothing, rather than everything.
    EXPECT_FALSE(snapshot.matches(QStringLiteral(" \n ")));
    EXPECT_FALSE(snapshot.matches(QStringLiteral("needle")));  // only in prefix and suffix
    // This word occurs only in the source address.
    EXPECT_FALSE(snapshot.matches(QStringLiteral("example")));
}

TEST(BookmarkNoteSnapshotTest, ExcerptStartsThirtyCharactersBeforeTheMatch)
{
    const QString quote = quoteWithNeedleAt100();
    const auto snapshot = note(quote);
    // The match is at 100, so the excerpt covers characters 70 to 149. Text is left out on both
    // sides, hence two ellipses.
    EXPECT_EQ(snapshot.excerpt(QStringLiteral("NEEDLE"), 80), QStringLiteral("…") + quote.mid(70, 80) + "…");
    // Thirty characters or fewer end before the match begins.
    EXPECT_EQ(snapshot.excerpt(QStringLiteral("needle"), 30), QStringLiteral("…") + quote.mid(70, 30) + "…");
    EXPECT_EQ(snapshot.excerpt(QStringLiteral("needle"), 0), std::nullopt);
    EXPECT_EQ(snapshot.excerpt(QStringLiteral("  "), 10), std::nullopt);
    EXPECT_EQ(snapshot.excerpt(QStringLiteral("absent"), 10), std::nullopt);
}

TEST(BookmarkNoteSnapshotTest, ExcerptLeavesOutTheEllipsisAtEitherEndOfTheText)
{
    const auto early = note(QStringLiteral("needle in a short quote"));
    // The match is at 0, so the start stops at the beginning of the text.
    EXPECT_EQ(early.excerpt(QStringLiteral("needle"), 6), QStringLiteral("needle…"));
    EXPECT_EQ(early.excerpt(QStringLiteral("needle"), 100), QStringLiteral("needle in a short quote"));
    const QString quote = QString(40, QLatin1Char('a')) + QStringLiteral("needle");
    // The start is 40 - 30 = 10, and the remaining 36 characters fit within 100.
    EXPECT_EQ(note(quote).excerpt(QStringLiteral("needle"), 100), QStringLiteral("…") + quote.mid(10));
}

TEST(BookmarkNoteSnapshotTest, ExcerptOfTheCommentWhenOnlyItMatches)
{
    const auto snapshot = note(QStringLiteral("quote"), QStringLiteral("the needle comment"));
    EXPECT_EQ(snapshot.excerpt(QStringLiteral("needle"), 100), QStringLiteral("the needle comment"));
}

TEST(BookmarkNoteSnapshotTest, ExcerptMapsTheMatchBackOverTextThatNormalisationChanges)
{
    // Each "ﬃ" ligature is one character that normalises to three; each "e\u0301" is one
    // character of two units. Counting units of the stored text would start far too late.
    QString lead;
    // Twenty pairs are 40 visible characters but 60 string units.
    for (int i = 0; i < 20; ++i)
        lead += QStringLiteral("ﬃe\u0301");
    const QString quote = lead + QStringLiteral("needle") + QString(50, QLatin1Char('z'));
    // A length of 36 holds the 30 characters before the match and the six of "needle".
    const auto excerpt = note(quote).excerpt(QStringLiteral("needle"), 36);
    ASSERT_TRUE(excerpt);
    // 40 characters precede the match: start 10 characters (5 pairs) in.
    QString expected = QStringLiteral("…");
    for (int i = 0; i < 15; ++i)
        expected += QStringLiteral("ﬃe\u0301");
    expected += QStringLiteral("needle…");
    EXPECT_EQ(*excerpt, expected);
}

TEST(BookmarkNoteSnapshotTest, EqualityIsCanonical)
{
    // The same word with one accented letter, or with a plain letter and a combining accent.
    // Comparing units would call them different.
    auto composed = note(QStringLiteral("caf\u00e9"));
    auto decomposed = note(QStringLiteral("cafe\u0301"));
    EXPECT_EQ(composed, decomposed);
    decomposed.updatedAt = Date(2);
    EXPECT_NE(composed, decomposed);
}

}  // namespace
}  // namespace pellora
