/*
 * Reduces source text to what a draft keeps; the limit counts graphemes, so size() of the result
 * can exceed 8000.
 */
#include "PelloraShareCore/Inbox/BookmarkSourceRetentionPolicy.h"

#include "platform/foundation/Text.h"

namespace pellora {

std::optional<QString> BookmarkSourceRetentionPolicy::retained(const std::optional<QString>& text)
{
    if (!text || Text::trimmed(*text).isEmpty())
        return std::nullopt;
    return Text::prefixGraphemes(*text, maximumSourceCharacters);
}

}  // namespace pellora
