#include "platform/foundation/Locale.h"

#include <gtest/gtest.h>

using pellora::Locale;

namespace {
std::optional<QString> opt(const char* text)
{
    return text ? std::optional<QString>(QString::fromLatin1(text)) : std::nullopt;
}
}  // namespace

TEST(LocaleTest, IdentifiersAndParts)
{
    const struct {
        const char* input;
        const char* identifier;
        const char* bcp47;
        const char* language;
        const char* script;
        const char* region;
        const char* maximized;
    } cases[] = {
        {"zh_TW", "zh_TW", "zh-TW", "zh", nullptr, "TW", "zh_Hant_TW"},
        {"zh-HK", "zh_HK", "zh-HK", "zh", nullptr, "HK", "zh_Hant_HK"},
        {"zh-Hant-TW", "zh_Hant_TW", "zh-Hant-TW", "zh", "Hant", "TW", "zh_Hant_TW"},
        {"zh-Hans-CN", "zh_Hans_CN", "zh-Hans-CN", "zh", "Hans", "CN", "zh_Hans_CN"},
        {"zh", "zh", "zh", "zh", nullptr, nullptr, "zh_Hans_CN"},
        {"ja-JP", "ja_JP", "ja-JP", "ja", nullptr, "JP", "ja_Jpan_JP"},
        {"EN-us", "en_US", "en-US", "en", nullptr, "US", "en_Latn_US"},
        {"en_US.UTF-8", "en_US", "en-US", "en", nullptr, "US", "en_Latn_US"},
        {"de_DE.UTF-8@euro", "de_DE", "de-DE", "de", nullptr, "DE", "de_Latn_DE"},
        {"sr_RS@latin", "sr_Latn_RS", "sr-Latn-RS", "sr", "Latn", "RS", "sr_Latn_RS"},
        {"C", "en_US_POSIX", "en-US-u-va-posix", "en", nullptr, "US", "en_Latn_US_POSIX"},
        {"C.UTF-8", "en_US_POSIX", "en-US-u-va-posix", "en", nullptr, "US", "en_Latn_US_POSIX"},
        {"POSIX", "en_US_POSIX", "en-US-u-va-posix", "en", nullptr, "US", "en_Latn_US_POSIX"},
        {"en_US_POSIX", "en_US_POSIX", "en-US-u-va-posix", "en", nullptr, "US", "en_Latn_US_POSIX"},
        {"", "", "und", nullptr, nullptr, nullptr, ""},
        {"!!", "", "und", nullptr, nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Locale locale = Locale::fromIdentifier(QString::fromLatin1(c.input));
        EXPECT_EQ(locale.identifier(), QString::fromLatin1(c.identifier));
        EXPECT_EQ(locale.bcp47Identifier(), QString::fromLatin1(c.bcp47));
        EXPECT_EQ(locale.languageCode(), opt(c.language));
        EXPECT_EQ(locale.scriptCode(), opt(c.script));
        EXPECT_EQ(locale.regionCode(), opt(c.region));
        EXPECT_EQ(locale.maximized().identifier(), QString::fromLatin1(c.maximized));
    }
}
