#pragma once

#include <QString>
#include <optional>

namespace pellora {

// A locale identifier with its parts, on ICU's locale data. Never fails: an identifier that names
// nothing gives a locale without a language.
class Locale {
public:
    // Takes BCP-47 ("zh-Hant-TW") and POSIX locale names ("zh_TW.UTF-8", "sr_RS@latin"); the POSIX
    // "C" and "POSIX" locales read as en_US_POSIX.
    static Locale fromIdentifier(const QString& identifier);
    // en_US_POSIX: the fixed locale of locale-independent formatting and case rules.
    static Locale posix();

    // The canonical POSIX-style identifier: "zh_Hant_TW", "en_US_POSIX"; empty for no language.
    const QString& identifier() const { return identifier_; }
    // The BCP-47 form: "zh-Hant-TW", "en-US-u-va-posix"; "und" for no language.
    QString bcp47Identifier() const;

    // Lower-case language ("zh"), title-case script ("Hant") and upper-case region ("TW"), each
    // as written in the identifier; absent when the identifier has none.
    std::optional<QString> languageCode() const;
    std::optional<QString> scriptCode() const;
    std::optional<QString> regionCode() const;

    // With the likely subtags added (CLDR): zh_TW gives zh_Hant_TW, zh gives zh_Hans_CN, ja gives
    // ja_Jpan_JP. A locale without a language stays as it is.
    Locale maximized() const;

    friend bool operator==(const Locale& a, const Locale& b) { return a.identifier_ == b.identifier_; }

private:
    explicit Locale(QString identifier) : identifier_(std::move(identifier)) {}
    QString identifier_;
};

}  // namespace pellora
