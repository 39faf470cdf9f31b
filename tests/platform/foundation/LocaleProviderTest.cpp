#include "platform/foundation/LocaleProvider.h"

#include <gtest/gtest.h>

using namespace pellora;

TEST(LocaleProviderTest, EnvironmentGivesLocaleAndPreferredLanguages)
{
    const struct {
        std::vector<std::pair<const char*, const char*>> environment;
        QStringList languages;
        const char* locale;
    } cases[] = {
        {{}, {"en"}, "en_US_POSIX"},
        {{{"LANG", "ja_JP.UTF-8"}}, {"ja-JP"}, "ja_JP"},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "zh_TW:ja"}}, {"zh-TW", "ja", "en-US"}, "en_US"},
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "de_DE:de::en"}}, {"de-DE", "de", "en"}, "de_DE"},
        {{{"LC_ALL", "ko_KR.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}, {"LANG", "en_US.UTF-8"}}, {"ko-KR"}, "ko_KR"},
        {{{"LC_MESSAGES", "fr_FR.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, {"fr-FR"}, "fr_FR"},
        {{{"LC_ALL", ""}, {"LANG", "zh_TW.UTF-8"}}, {"zh-TW"}, "zh_TW"},
        // Under the C locale LANGUAGE is not consulted.
        {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "ja"}}, {"en"}, "en_US_POSIX"},
        {{{"LANGUAGE", "ja"}}, {"en"}, "en_US_POSIX"},
    };
    for (const auto& c : cases) {
        QProcessEnvironment environment;
        for (const auto& [name, value] : c.environment)
            environment.insert(name, value);
        const EnvironmentLocaleProvider provider(environment);
        EXPECT_EQ(provider.preferredLanguages(), c.languages) << c.languages.join(',').toStdString();
        EXPECT_EQ(provider.currentLocale().identifier(), QString::fromLatin1(c.locale));
    }

    QProcessEnvironment tokyo;
    tokyo.insert("TZ", "Asia/Tokyo");
    EXPECT_EQ(EnvironmentLocaleProvider(tokyo).currentTimeZone().identifier(), QStringLiteral("Asia/Tokyo"));
}

TEST(LocaleProviderTest, FixedProviderAnswersWhatItWasGiven)
{
    const FixedLocaleProvider provider(Locale::fromIdentifier("zh-Hant-TW"), {"zh-Hant-TW", "en-US"},
                                       *TimeZone::fromIdentifier("Asia/Taipei"));
    EXPECT_EQ(provider.currentLocale().scriptCode(), QStringLiteral("Hant"));
    EXPECT_EQ(provider.preferredLanguages(), (QStringList{"zh-Hant-TW", "en-US"}));
    EXPECT_EQ(provider.currentTimeZone().identifier(), QStringLiteral("Asia/Taipei"));
}
