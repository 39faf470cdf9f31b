/*
 * Checks the share sheet's texts at two levels: the raw string catalog, read straight from the
 * bundle, and ShareL10n lookups, which choose a language from a given locale or from the process's
 * current one. The key list at the top ties the two sides together and has to match the catalog
 * exactly. Tests that rely on the current locale first set it through FixedShareLocale, which
 * changes process-wide state. The recovery texts and the sheet's fixed sizes are pinned as well.
 */
#include "PelloraShareCore/ShareSupport/ShareL10n.h"

#include "PelloraShareCore/ShareSupport/ShareCoreBundle.h"
#include "PelloraShareCore/ShareSupport/ShareFlowRecoveryPresentation.h"
#include "PelloraShareCore/ShareSupport/ShareSheetMetrics.h"
#include "ShareLocaleFixture.h"
#include "platform/foundation/RawStringCatalog.h"

#include <gtest/gtest.h>

namespace pellora::test {
namespace {

// Every key the share sheet looks up.
const QStringList shareKeys{
    "share.recovery.title",
    "share.recovery.guidance",
    "share.recovery.retry",
    "share.recovery.retryHint",
    "share.card.badge.readLater",
    "share.card.badge.homeTop",
    "share.card.badge.unread",
    "share.card.a11yPrefix",
    "share.card.preparing.headline",
    "share.card.preparing.status",
    "share.card.saved.snippet",
    "share.card.saved.headline",
    "share.card.returned.snippet",
    "share.card.returned.headline",
    "share.status.preparing.title",
    "share.status.preparing.accessibility",
    "share.status.saved.title",
    "share.status.saved.accessibility",
    "share.status.returnedToUnread.title",
    "share.status.returnedToUnread.accessibility",
    "share.chrome.close",
    "share.chrome.closeDisabled",
    "share.chrome.closeTitle",
    "share.chrome.save",
    "share.chrome.windowTitle",
};

TEST(ShareL10nTest, EveryKeyHasATextInEachOfTheFiveLanguages)
{
    const auto catalog = RawStringCatalog::catalog(ShareCoreBundle::path());
    // Has to stop the test here, since the lines below dereference the catalog.
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->sourceLanguage, "en");
    // Each language is asked for by itself, so a failure names both the key and the language that
    // has no text.
    for (const QString& key : shareKeys) {
        for (const char* language : {"en", "ja", "ko", "zh-Hans", "zh-Hant"}) {
            const auto text = catalog->text(key, {QString::fromLatin1(language)});
            EXPECT_TRUE(text && !text->isEmpty()) << key.toStdString() << " " << language;
        }
    }
    // The reverse direction: a catalog entry that is not in shareKeys fails too, so a key is added
    // to or removed from both places together.
    for (const auto& [key, entry] : catalog->strings.asKeyValueRange())
        EXPECT_TRUE(shareKeys.contains(key.text())) << "unused key " << key.text().toStdString();
}

TEST(ShareL10nTest, FollowsTheCurrentLocaleUnlessOneIsGiven)
{
    FixedShareLocale english;
    EXPECT_EQ(ShareL10n::string("share.chrome.save"), "Save");
    EXPECT_EQ(ShareL10n::string("share.chrome.save", Locale::fromIdentifier("ja_JP")), "保存");
    {
        // Overrides the outer fixture inside this block. Its destructor sets the provider to null
        // and does not put the English one back, which is why the checks after the block all pass
        // a locale explicitly.
        FixedShareLocale japanese(QStringLiteral("ja_JP"));
        EXPECT_EQ(ShareL10n::string("share.card.badge.unread"), "未読");
        // A given locale wins over the current one: Korean comes back although Japanese is set.
        EXPECT_EQ(ShareL10n::string("share.card.badge.unread", Locale::fromIdentifier("ko_KR")), "읽지 않음");
    }
    // Chinese by script, from a region alone; a language the catalog lacks reads the source one.
    EXPECT_EQ(ShareL10n::string("share.card.badge.unread", Locale::fromIdentifier("zh_TW")), "未讀");
    EXPECT_EQ(ShareL10n::string("share.card.badge.unread", Locale::fromIdentifier("zh_CN")), "未读");
    EXPECT_EQ(ShareL10n::string("share.card.badge.unread", Locale::fromIdentifier("fr_FR")), "Unread");
}

TEST(ShareL10nTest, AMissingKeyGivesItself)
{
    FixedShareLocale english;
    EXPECT_EQ(ShareL10n::string("share.no.such.key"), "share.no.such.key");
    EXPECT_EQ(ShareL10n::string("share.no.such.key", Locale::fromIdentifier("ja_JP")), "share.no.such.key");
}

TEST(ShareL10nTest, RecoveryTextsAreTheCatalogsFourKeys)
{
    FixedShareLocale english;
    const ShareFlowRecoveryPresentation& standard = ShareFlowRecoveryPresentation::standard();
    // Compares addresses, so standard() must hand out the same object on each call and not just an
    // equal one.
    EXPECT_EQ(&standard, &ShareFlowRecoveryPresentation::standard());
    EXPECT_EQ(standard.title, shareText("share.recovery.title"));
    EXPECT_EQ(standard.guidance, shareText("share.recovery.guidance"));
    EXPECT_EQ(standard.retryActionTitle, shareText("share.recovery.retry"));
    EXPECT_EQ(standard.retryActionHint, shareText("share.recovery.retryHint"));
}

TEST(ShareL10nTest, SheetMetricsInDeclarationOrder)
{
    const double metrics[]
        = {ShareSheetMetrics::sheetWidth,    ShareSheetMetrics::minimumSheetWidth, ShareSheetMetrics::cardHeight,
           ShareSheetMetrics::cardTextWidth, ShareSheetMetrics::coverWidth,        ShareSheetMetrics::actionRowHeight};
    const double expected[] = {420, 320, 156, 280, 112, 63};
    // Values are paired by position, so a new metric needs an entry at the same place in both
    // arrays and a higher bound here.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(metrics[i], expected[i]);
}

}  // namespace
}  // namespace pellora::test
