/*
 * Converts identifiers to and from text and makes random ones. Parsing takes either case while
 * writing gives upper case, so lower-case input does not come back unchanged.
 */
#include "platform/foundation/Uuid.h"

#include "platform/foundation/SecureRandom.h"

namespace pellora::Uuid {

QString text(const QUuid& uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parse(QStringView text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < 36; ++i) {
        const QChar c = text[i];
        // Hyphens follow groups of 8, 4, 4 and 4 digits: 8, then 8 + 1 + 4 = 13, then 18 and 23.
        const bool hyphenSlot = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenSlot) {
            if (c != QLatin1Char('-'))
                return std::nullopt;
        } else if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                     || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                     || (c >= QLatin1Char('A') && c <= QLatin1Char('F')))) {
            return std::nullopt;
        }
    }
    return QUuid::fromString(text);  // the shape is checked, so its leniency no longer matters
}

QUuid random()
{
    QByteArray bytes = SecureRandom::bytes(16);
    // Only the high bits are replaced: 0xAB here becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
    bytes[6] = char((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = char((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return QUuid::fromRfc4122(bytes);
}

}  // namespace pellora::Uuid
