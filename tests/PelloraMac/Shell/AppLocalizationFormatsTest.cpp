#include "PelloraMac/Shell/AppLocalization.h"

#include "platform/foundation/RawStringCatalog.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace pellora {
namespace {

// The views fill these with one integer each, in every language and every plural form.
TEST(AppLocalizationFormatsTest, CountFormatsTakeOneInteger)
{
    const auto catalog = RawStringCatalog::load(AppLocalization::appBundlePath());
    ASSERT_TRUE(catalog);
    static const QRegularExpression specifier(QStringLiteral("%(?:\\d+\\$)?[a-zA-Z@]+"));
    // The running row's count belongs to the menu's entries; it is checked once they are there.
    const struct {
        const char* key;
        bool required;
    } counts[] = {{"mac.companion.recommendedMemory", true},
                  {"mac.companion.devices.requestCount", true},
                  {"mac.companion.generatedCharacters", false}};
    for (const auto& [key, required] : counts) {
        const auto entry = catalog->strings.find(TextKey(QString::fromLatin1(key)));
        if (entry == catalog->strings.end()) {
            EXPECT_FALSE(required) << key << " is missing";
            continue;
        }
        QStringList texts = entry->localizations.values();
        for (const RawStringCatalog::PluralForms& forms : entry->plurals)
            texts << forms.value(QStringLiteral("other"));
        EXPECT_EQ(texts.size(), 5) << key;
        for (const QString& text : texts) {
            QStringList found;
            for (auto match = specifier.globalMatch(text); match.hasNext();)
                found << match.next().captured();
            EXPECT_EQ(found, QStringList{QStringLiteral("%lld")}) << key << ": " << text.toStdString();
        }
    }
}

}  // namespace
}  // namespace pellora
