#pragma once

#include "platform/foundation/Locale.h"

#include <QHash>
#include <QString>
#include <QUuid>
#include <array>
#include <cstddef>
#include <optional>

namespace pellora {



// The eleven built-in categories. A value type: the stored form is a SavedCategory. `other` is the
// fallback category, which stands for "no specific category".
class BookmarkCategory {
public:
    enum Case : int { recipe, travel, gadget, work, development, entertainment, news, politics, economy, sports, other };
    static constexpr int caseCount = 11;

    constexpr BookmarkCategory(Case value) : case_(value) {}
    constexpr Case value() const { return case_; }
    friend constexpr bool operator==(BookmarkCategory a, BookmarkCategory b) { return a.case_ == b.case_; }

    static const std::array<BookmarkCategory, caseCount>& allCases();
    // The case whose raw value is canonically equivalent to `text` (no trimming or folding).
    static std::optional<BookmarkCategory> fromRawValue(QStringView text);
    // The case with this fixed identifier.
    static std::optional<BookmarkCategory> fromId(const QUuid& id);
    // A name as a person or the classifier writes it, in any content language (first case that
    // matches, `recipe` first); absent for no text or no match.
    static std::optional<BookmarkCategory> matchingName(const std::optional<QString>& text);
    // Free-text labels of older libraries; anything unknown is `other`.
    static BookmarkCategory legacyName(const std::optional<QString>& text);

    // The Japanese name; also the hash key and the encoded form.
    QString rawValue() const;
    QUuid id() const;
    QString caseName() const;
    // "category." + case name.
    QString localizationKey() const;
    QString symbolName() const;
    // Index of the colour key in CategoryColorKey's declaration order (the same as the position).
    int sortIndex() const { return case_; }
    QString localizedName(const std::optional<Locale>& locale = std::nullopt) const;
    // Whole-text comparison with the raw value and the five localised names, ignoring case and
    // diacritics, after trimming.
    bool matchesName(QStringView text) const;

private:
    Case case_;
};

inline size_t qHash(BookmarkCategory category, size_t seed = 0) noexcept
{
    return qHash(category.rawValue(), seed);
}

}  // namespace pellora
