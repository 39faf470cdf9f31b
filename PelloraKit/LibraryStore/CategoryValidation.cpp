/*
 * Normalises category names for comparison and decides whether a text is a single acceptable
 * emoji. The emoji test rejects forbidden scalars first, settles flags next, then checks how
 * scalars may follow each other and how each base is presented.
 */
#include "PelloraKit/LibraryStore/CategoryValidation.h"

#include "platform/foundation/Text.h"

namespace pellora::CategoryValidation {

QString comparisonKey(QStringView name)
{
    // Compatibility decomposition turns full-width letters into plain ones, so "News" typed in
    // either form gives "news".
    const QString decomposed = Text::nfkd(Text::trimmed(name));
    return Text::lowercased(Text::folded(decomposed, Text::Folding::CaseInsensitive | Text::Folding::WidthInsensitive));
}

bool isValidEmoji(QStringView text)
{
    constexpr char32_t keycap = 0x20E3;
    constexpr char32_t textSelector = 0xFE0E;
    constexpr char32_t emojiSelector = 0xFE0F;
    constexpr char32_t joiner = 0x200D;

    if (Text::graphemeCount(text) != 1)
        return false;
    const std::u32string s = Text::scalars(text);
    for (char32_t c : s)
        if (Text::isWhiteSpace(c) || c == keycap || c == textSelector)
            return false;

    int regionalIndicators = 0;
    for (char32_t c : s)
        regionalIndicators += Text::isRegionalIndicator(c) ? 1 : 0;
    // Flags are settled here because a regional indicator has no base for the later checks.
    if (regionalIndicators > 0)
        return regionalIndicators == 2 && s.size() == 2;

    if (Text::isEmojiModifier(s.front()) || s.front() == joiner)
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (Text::isEmojiModifier(s[i]) && (i == 0 || !Text::isEmojiModifierBase(s[i - 1])))
            return false;
        if (s[i] == joiner) {
            // `s[i - 1]` exists because a leading joiner was rejected above.
            if (i + 1 >= s.size() || s[i - 1] == joiner)
                return false;
            const char32_t next = s[i + 1];
            if (!Text::isEmoji(next) || Text::isEmojiModifier(next))
                return false;
        }
    }

    // These characters carry the Unicode emoji property, so a lone "5" would otherwise count as a
    // base.
    const auto isKeycapBase = [](char32_t c) { return c == U'#' || c == U'*' || (c >= U'0' && c <= U'9'); };
    bool anyBase = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char32_t c = s[i];
        if (!Text::isEmoji(c) || Text::isEmojiModifier(c) || isKeycapBase(c))
            continue;
        anyBase = true;
        // U+2764 defaults to text presentation and passes only when U+FE0F follows.
        const bool selected = i + 1 < s.size() && s[i + 1] == emojiSelector;
        if (!Text::isEmojiPresentation(c) && !selected)
            return false;
    }
    return anyBase;
}

}  // namespace pellora::CategoryValidation
