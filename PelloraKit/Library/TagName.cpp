#include "PelloraKit/Library/TagName.h"

#include "platform/foundation/Text.h"

namespace pellora::TagName {

namespace {

// The ASCII members of the whitespace-and-newline set.
bool isAsciiSpace(char16_t unit)
{
    return (unit >= 0x09 && unit <= 0x0D) || unit == 0x20;
}

}  // namespace

QString normalize(const QString& text)
{
    // ASCII, nearly every title and link, is left as it is by NFKC and lower-cased letter by
    // letter: the same result without the three passes through ICU, and no copy at all when
    // there is nothing to change.
    bool upper = false;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit >= 0x80)
            return Text::lowercased(Text::trimmed(Text::nfkc(text)));
        upper = upper || (unit >= u'A' && unit <= u'Z');
    }
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isAsciiSpace(text[begin].unicode()))
        ++begin;
    while (end > begin && isAsciiSpace(text[end - 1].unicode()))
        --end;
    if (!upper && begin == 0 && end == text.size())
        return text;
    QString result = text.mid(begin, end - begin);
    for (QChar& c : result) {
        if (c.unicode() >= u'A' && c.unicode() <= u'Z')
            c = QChar(char16_t(c.unicode() + (u'a' - u'A')));
    }
    return result;
}

}  // namespace pellora::TagName
