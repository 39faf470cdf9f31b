/*
 * Hops from one "<" to the next and takes the first whose following text equals the name and is
 * then cut off by a non-word character.
 */
#include "PelloraKit/Extraction/HTMLStartTagScanner.h"

#include <unicode/uchar.h>

namespace pellora::HTMLStartTagScanner {

bool isWordCharacterAt(QStringView text, qsizetype index)
{
    if (index >= text.size())
        return false;
    char32_t scalar = text[index].unicode();
    if (text[index].isHighSurrogate() && index + 1 < text.size() && text[index + 1].isLowSurrogate())
        scalar = QChar::surrogateToUcs4(text[index], text[index + 1]);
    // ICU classes both joiners as format characters, so the property tests below would not count
    // them.
    if (scalar == 0x200C || scalar == 0x200D)
        return true;
    const auto value = static_cast<UChar32>(scalar);
    return u_hasBinaryProperty(value, UCHAR_ALPHABETIC)
        || (U_GET_GC_MASK(value) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

std::optional<Match> next(QStringView text, qsizetype from, QStringView name)
{
    qsizetype position = from;
    while (position < text.size()) {
        const qsizetype open = text.indexOf(u'<', position);
        if (open < 0)
            return std::nullopt;
        const qsizetype nameEnd = open + 1 + name.size();
        if (nameEnd > text.size())
            return std::nullopt;
        if (text.mid(open + 1, name.size()).compare(name, Qt::CaseInsensitive) != 0
            || isWordCharacterAt(text, nameEnd)) {
            // Moves one past this "<" rather than past the compared text, so for "meta" in
            // "<<meta>" the second "<" is still tried and gives begin 1, end 7.
            position = open + 1;
            continue;
        }
        const qsizetype close = text.indexOf(u'>', nameEnd);
        if (close < 0)
            return std::nullopt;
        return Match{open, nameEnd, close + 1};
    }
    return std::nullopt;
}

}  // namespace pellora::HTMLStartTagScanner
