/*
 * Turns version text into three numbers and back, tolerating whatever follows the digits of a
 * part.
 */
#include "platform/system/OperatingSystemVersion.h"

#include <limits>

namespace pellora {

QString OperatingSystemVersion::text() const
{
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
}

OperatingSystemVersion OperatingSystemVersion::parse(QStringView text)
{
    int parts[3] = {0, 0, 0};
    qsizetype position = 0;
    for (int& part : parts) {
        const qsizetype start = position;
        qint64 value = 0;
        while (position < text.size() && text[position] >= u'0' && text[position] <= u'9') {
            // Clamping at each digit keeps value at or below 2147483647, so times ten plus nine
            // still fits a qint64 however many digits follow.
            value = std::min<qint64>(value * 10 + (text[position].unicode() - u'0'), std::numeric_limits<int>::max());
            ++position;
        }
        // No digit was consumed, so this part and those after it stay 0: "12.x.3" gives 12.0.0.
        if (position == start)
            break;
        part = int(value);
        // The rest of the part after its digits ("04-beta") is skipped up to the next dot.
        while (position < text.size() && text[position] != u'.')
            ++position;
        if (position == text.size())
            break;
        ++position;
    }
    return {parts[0], parts[1], parts[2]};
}

}  // namespace pellora
