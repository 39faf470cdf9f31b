/*
 * Checks a text search that keeps prepared texts against a slow matcher that normalises again on
 * each call. The first test crosses a list of awkward texts with a list of awkward needles and
 * expects both matchers to agree on bookmarks and notes. One search object serves that whole run,
 * so whatever it has kept for earlier records is still there when later ones are matched. The
 * second test changes a bookmark's link between queries and expects the answers to follow.
 */
#include "PelloraKit/LibraryStore/BookmarkSearchTexts.h"

#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/BookmarkNote.h"
#include "PelloraKit/Library/TagName.h"
#include "platform/foundation/RawValue.h"
#include "platform/foundation/Uuid.h"

#include <QUrl>
#include <gtest/gtest.h>

namespace pellora {
namespace {

// The needle must already be normalised, since the text alone is normalised here: a raw "UPPER
// CASE" would not be found in lower-cased text.
bool normalizedContains(const QString& text, const QString& needle)
{
    return TagName::normalize(text).contains(needle);
}

// The matching the kept texts stand for: every text normalised on each call, then compared.
bool referenceContains(const Bookmark& bookmark, const QString& needle)
{
    const QUrl url(bookmark.urlString());
    // The fields stay separate strings, so a needle can't match across the end of one and the
    // start of the next. An absent field becomes an empty string, which contains no non-empty
    // needle.
    const QString texts[]
        = {bookmark.title(), bookmark.tldr().value_or(QString()), bookmark.category().value_or(QString()),
           toRaw(bookmark.builtInCategory()), url.isValid() ? url.host(QUrl::FullyEncoded) : QString()};
    return std::any_of(std::begin(texts), std::end(texts),
                       [&](const QString& text) { return normalizedContains(text, needle); });
}

// Texts that ASCII matching in place could get wrong (spaces at the ends, case, letters that NFKC
// or lower-casing turn into ASCII or out of it), and needles on both sides of each.
const QStringList texts{
    QStringLiteral("  Leading and Trailing  "),
    QStringLiteral("\tTabbed\nLines\r"),
    QStringLiteral("UPPER case"),
    QStringLiteral("Profile"),
    QStringLiteral("ｆｕｌｌｗｉｄｔｈ Ｔｅｘｔ"),
    QStringLiteral("Straße"),
    QStringLiteral("İstanbul"),
    QStringLiteral("\u212A KELVIN"),
    QStringLiteral("\u01C4emal"),
    QStringLiteral("開発 Notes"),
    QStringLiteral("\u00A0non-breaking\u00A0"),
    QString(),
};
// U+FB01 is a single ligature letter that NFKC splits into "fi", so the needle written with it
// becomes "file" and has to be found in "Profile".
const QStringList needles{
    QStringLiteral("leading and trailing"),
    QStringLiteral("trailing  "),
    QStringLiteral("g and t"),
    QStringLiteral("tabbed\nlines"),
    QStringLiteral("UPPER CASE"),
    QStringLiteral("\uFB01le"),
    QStringLiteral("fullwidth"),
    QStringLiteral("ｔｅｘｔ"),
    QStringLiteral("strasse"),
    QStringLiteral("straße"),
    QStringLiteral("istanbul"),
    QStringLiteral("i\u0307stanbul"),
    QStringLiteral("\u212A"),
    QStringLiteral("k kelvin"),
    QStringLiteral("\u01C6emal"),
    QStringLiteral("dž"),
    QStringLiteral("開発 notes"),
    QStringLiteral("non-breaking"),
    QStringLiteral("e"),
    QStringLiteral("site.example"),
    QStringLiteral("other"),
};

TEST(BookmarkSearchTextsTest, MatchesAsNormalisingEveryTextWould)
{
    BookmarkSearchTexts search;
    for (const QString& text : texts) {
        // The second link gives no host whether or not QUrl accepts it, so that bookmark can match
        // through its other fields alone.
        const std::shared_ptr<Bookmark> bookmarks[] = {
            Bookmark::make({.urlString = QStringLiteral("https://Site.EXAMPLE.com/a"), .title = text}),
            Bookmark::make({.urlString = QStringLiteral("not a link %%"), .tldr = text}),
            Bookmark::make({.urlString = QStringLiteral("https://xn--r8jz45g.jp/"), .category = text}),
        };
        const auto note = BookmarkNote::make(Uuid::random(), bookmarks[0], text, text, QString(), Date(1));
        for (const QString& raw : needles) {
            const QString needle = search.normalized(raw);
            ASSERT_EQ(needle, TagName::normalize(raw));
            // contains() is true for an empty needle, so comparing the matchers on one would show
            // nothing.
            if (needle.isEmpty())
                continue;
            SCOPED_TRACE((text + QStringLiteral(" / ") + raw).toStdString());
            for (const auto& bookmark : bookmarks)
                EXPECT_EQ(search.bookmarkContains(*bookmark, needle), referenceContains(*bookmark, needle));
            // A note must not match through its bookmark's link: "site.example" is in the host of
            // bookmarks[0] but in none of the texts, so the expected answer is false.
            EXPECT_EQ(search.noteContains(*note, needle), normalizedContains(text, needle));
        }
    }
}

TEST(BookmarkSearchTextsTest, KeptHostFollowsTheLink)
{
    BookmarkSearchTexts search;
    auto bookmark = Bookmark::make({.urlString = QStringLiteral("https://first.example/")});
    // This query has to come before the link changes. It gives the search a chance to keep the
    // first host, without which the later checks could not reveal an outdated one.
    EXPECT_TRUE(search.bookmarkContains(*bookmark, QStringLiteral("first")));
    bookmark->setUrlString(QStringLiteral("https://second.example/"));
    EXPECT_FALSE(search.bookmarkContains(*bookmark, QStringLiteral("first")));
    EXPECT_TRUE(search.bookmarkContains(*bookmark, QStringLiteral("second")));
}

}  // namespace
}  // namespace pellora
