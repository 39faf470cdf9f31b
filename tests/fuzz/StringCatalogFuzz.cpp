// A string catalog ("Localizable.xcstrings"): any bytes give a catalog or none, and every key of a
// catalog finds its texts, plain or by count.
#include "FuzzCheck.h"
#include "FuzzScratch.h"
#include "platform/foundation/RawStringCatalog.h"

#include <cstdint>

using namespace pellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    fuzz::put(fuzz::scratchDirectory() + QStringLiteral("/Localizable.xcstrings"), bytes);
    const auto catalog = RawStringCatalog::load(fuzz::scratchDirectory());
    if (!catalog)
        return 0;
    for (auto it = catalog->strings.cbegin(); it != catalog->strings.cend(); ++it) {
        QStringList languages;
        for (auto language = it->localizations.cbegin(); language != it->localizations.cend(); ++language)
            languages.append(language.key().text());
        if (!languages.isEmpty())
            PELLORA_FUZZ_CHECK(catalog->text(it.key().text(), languages).has_value());
        // A language that varies by count has a text for every count.
        for (auto language = it->plurals.cbegin(); language != it->plurals.cend(); ++language) {
            PELLORA_FUZZ_CHECK(language->contains(QStringLiteral("other")));
            for (const qint64 count : {qint64(0), qint64(1), qint64(2), qint64(5), qint64(-3), qint64(1) << 60})
                PELLORA_FUZZ_CHECK(catalog->text(it.key().text(), {language.key().text()}, count).has_value());
        }
        (void)catalog->localizedString(it.key().text(), std::nullopt);
    }
    (void)catalog->languageCandidates(std::nullopt);
    return 0;
}
