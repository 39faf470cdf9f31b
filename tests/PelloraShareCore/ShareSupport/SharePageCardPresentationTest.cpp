/*
 * Builds share cards from a title, an address, a description and a phase, then checks the derived
 * display fields. The phase decides the snippet, headline, status, shimmer, symbol and second
 * badge, while title, domain and cover colours come from the page alone. Expected texts are looked
 * up through shareText in the same fixed English locale as the card's, so rewording the catalog
 * does not break these tests. The snippet rules are also tested directly through the static
 * normalizedSnippet.
 */
#include "PelloraShareCore/ShareSupport/SharePageCardPresentation.h"

#include "ShareLocaleFixture.h"

#include <gtest/gtest.h>

namespace pellora::test {
namespace {

using Phase = SharePageCardPresentation::Phase;

class SharePageCardPresentationTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so the locale is set before the test
    // body runs and reset after it.
    FixedShareLocale english;
};

TEST_F(SharePageCardPresentationTest, FieldsPerPhase)
{
    const QString readLater = shareText("share.card.badge.readLater");
    // Ready and failed expect identical fields. Saved and returnedToUnread replace the page's own
    // snippet and headline with catalog texts and swap the homeTop badge for the unread one.
    const struct {
        Phase phase;
        std::optional<QString> snippet;
        QString headline;
        std::optional<QString> status;
        bool shimmer;
        const char* symbol;
        QString secondBadge;
    } cases[] = {
        {Phase::ready, "Lead", "example.com", std::nullopt, false, "bookmark", shareText("share.card.badge.homeTop")},
        {Phase::preparing, "Lead", shareText("share.card.preparing.headline"), shareText("share.card.preparing.status"),
         true, "bookmark", shareText("share.card.badge.homeTop")},
        {Phase::saved, shareText("share.card.saved.snippet"), shareText("share.card.saved.headline"), std::nullopt,
         false, "checkmark", shareText("share.card.badge.unread")},
        {Phase::returnedToUnread, shareText("share.card.returned.snippet"), shareText("share.card.returned.headline"),
         std::nullopt, false, "checkmark", shareText("share.card.badge.unread")},
        {Phase::failed, "Lead", "example.com", std::nullopt, false, "bookmark", shareText("share.card.badge.homeTop")},
    };
    for (const auto& c : cases) {
        const SharePageCardPresentation card(QStringLiteral("  Title\n"), QStringLiteral("https://www.example.com/a"),
                                             QStringLiteral("\n Lead \n"), c.phase);
        EXPECT_EQ(card.title, "Title");
        EXPECT_EQ(card.domain, "example.com");
        EXPECT_EQ(card.coverDomain, "EXAMPLE.COM");
        EXPECT_EQ(card.snippet, c.snippet);
        EXPECT_EQ(card.domainHeadline, c.headline);
        EXPECT_EQ(card.statusMessage, c.status);
        EXPECT_EQ(card.showsShimmer, c.shimmer);
        EXPECT_EQ(card.coverSymbolName, c.symbol);
        EXPECT_EQ(card.badges, QStringList({readLater, c.secondBadge}));
        EXPECT_EQ(card.coverPaletteIndex, SharePageCoverPalette::index("example.com"));
        EXPECT_EQ(card.coverSwatch(), SharePageCoverPalette::swatch("example.com"));
        EXPECT_EQ(card.accessibilityLabel,
                  QStringList({shareText("share.card.a11yPrefix"), "Title", "example.com", readLater, c.secondBadge})
                      .join(u'、'));
    }
}

TEST_F(SharePageCardPresentationTest, StatusAnnouncement)
{
    const QString url = QStringLiteral("https://example.com/");
    // The description must not reach the announcement: in the saved phase the snippet is the
    // catalog's, and it is read after the headline.
    const SharePageCardPresentation saved(std::nullopt, url, QStringLiteral("ignored"), Phase::saved);
    EXPECT_EQ(saved.statusAnnouncement(),
              shareText("share.card.saved.headline") + u'。' + shareText("share.card.saved.snippet"));
    EXPECT_EQ(SharePageCardPresentation(std::nullopt, url, std::nullopt, Phase::preparing).statusAnnouncement(),
              shareText("share.card.preparing.status"));
    // Ready and failed have nothing to announce, even with a snippet present.
    EXPECT_EQ(SharePageCardPresentation(std::nullopt, url, QStringLiteral("x"), Phase::ready).statusAnnouncement(),
              std::nullopt);
    EXPECT_EQ(SharePageCardPresentation(std::nullopt, url, QStringLiteral("x"), Phase::failed).statusAnnouncement(),
              std::nullopt);
}

TEST_F(SharePageCardPresentationTest, WithoutATitleTheDomainStandsTwiceInTheLabel)
{
    // A missing title and one of nothing but white space are treated alike: the domain takes the
    // title's place.
    for (const std::optional<QString>& title : {std::optional<QString>(), std::optional<QString>(" \n\t ")}) {
        const SharePageCardPresentation card(title, QStringLiteral("https://example.com/"), std::nullopt, Phase::ready);
        EXPECT_EQ(card.title, "example.com");
        const QStringList parts = card.accessibilityLabel.split(u'、');
        // The five parts are prefix, title, domain and two badges. The size is asserted first
        // because the indexing below would otherwise run past the list.
        ASSERT_EQ(parts.size(), 5);
        EXPECT_EQ(parts[1], "example.com");
        EXPECT_EQ(parts[2], "example.com");
    }
    // Text without a host is shown whole as title and domain, and in capitals on the cover.
    const SharePageCardPresentation bare(std::nullopt, QStringLiteral("not a url"), std::nullopt, Phase::ready);
    EXPECT_EQ(bare.title, "not a url");
    EXPECT_EQ(bare.domain, "not a url");
    EXPECT_EQ(bare.coverDomain, "NOT A URL");
}

TEST_F(SharePageCardPresentationTest, NormalizedSnippet)
{
    // The limit counts user-visible characters, so the combining accent does not use up a place
    // and this text must come back uncut.
    const QString exactly160 = QString(159, u'x') + QStringLiteral("e\u0301");  // 160 characters, 161 units
    // At most two non-blank lines survive, joined by one line feed: "One\n\nTwo\n\nThree" loses
    // its third line. CR LF, U+0085, U+2028, U+2029, vertical tab and form feed all separate
    // lines. The joining line feed counts toward the 160 characters, so 100 a's and the break
    // leave room for 59 b's. Input with nothing visible gives nullopt, not an empty string.
    const struct {
        std::optional<QString> description;
        std::optional<QString> snippet;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {" \n\r\n \u2028 ", std::nullopt},
        {"One\n\nTwo\n\nThree", "One\nTwo"},
        {"One\r\nTwo", "One\nTwo"},
        {"a\u0085b\u2029c", "a\nb"},
        {"a\u000Bb\u000Cc", "a\nb"},
        {"  padded  ", "padded"},
        {exactly160, exactly160},
        {QString(161, u'y'), QString(160, u'y')},
        {QString(100, u'a') + u'\n' + QString(100, u'b'), QString(100, u'a') + u'\n' + QString(59, u'b')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SharePageCardPresentation::normalizedSnippet(c.description), c.snippet)
            << c.description.value_or("(none)").toStdString();
}

}  // namespace
}  // namespace pellora::test
