#pragma once

#include <QString>
#include <optional>

namespace pellora {

// How much of an article's source text stays with a bookmark: none when blank (Text::trimmed),
// otherwise the text as given, cut to its first 8000 characters.
class BookmarkSourceRetentionPolicy {
public:
    BookmarkSourceRetentionPolicy() = delete;

    static constexpr qsizetype maximumSourceCharacters = 8000;

    static std::optional<QString> retained(const std::optional<QString>& text);
};

}  // namespace pellora
