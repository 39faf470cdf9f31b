#include "PelloraMac/Shell/AppLocalization.h"

#include "PelloraMac/Shell/PelloraMacApp.h"
#include "platform/foundation/RawStringCatalog.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(AppLocalizationTest, EveryKeyOfTheAppCatalogHasFiveLanguages)
{
    const auto catalog = RawStringCatalog::load(AppLocalization::appBundlePath());
    ASSERT_TRUE(catalog);
    ASSERT_FALSE(catalog->strings.isEmpty());
    for (auto it = catalog->strings.begin(); it != catalog->strings.end(); ++it) {
        for (const char* language : {"en", "ja", "zh-Hans", "zh-Hant", "ko"}) {
            EXPECT_TRUE(it.value().localizations.contains(TextKey(QString::fromLatin1(language))))
                << qPrintable(it.key().text()) << " lacks " << language;
        }
    }
}

TEST(AppLocalizationTest, TheLocaleChoosesTheLanguageAndUnknownKeysComeBackAsThemselves)
{
    struct Case {
        const char* locale;
        const char* expected;
    };
    for (const Case& c : {Case{"ja_JP", "Pellora を終了"}, Case{"zh_TW", "結束 Pellora"}, Case{"zh_CN", "退出 Pellora"},
                          Case{"ko", "Pellora 종료"}, Case{"en_GB", "Quit Pellora"}}) {
        EXPECT_EQ(
            AppLocalization::localized("mac.companion.quit", Locale::fromIdentifier(QString::fromLatin1(c.locale))),
            QString::fromUtf8(c.expected))
            << c.locale;
    }
    EXPECT_EQ(AppLocalization::localized("mac.companion.noSuchKey", Locale::fromIdentifier(QStringLiteral("ja_JP"))),
              QStringLiteral("mac.companion.noSuchKey"));
}

TEST(AppLocalizationTest, TheAttentionBadgeUsesTheLocaleIntegerFormat)
{
    EXPECT_EQ(PelloraMacApp::attentionBadgeText(0, Locale::fromIdentifier(QStringLiteral("en_US"))), QString());
    EXPECT_EQ(PelloraMacApp::attentionBadgeText(1, Locale::fromIdentifier(QStringLiteral("en_US"))),
              QStringLiteral("1"));
    EXPECT_EQ(PelloraMacApp::attentionBadgeText(1234, Locale::fromIdentifier(QStringLiteral("en_US"))),
              QStringLiteral("1,234"));
    EXPECT_EQ(PelloraMacApp::attentionBadgeText(1234, Locale::fromIdentifier(QStringLiteral("de_DE"))),
              QStringLiteral("1.234"));
}

}  // namespace
}  // namespace pellora
