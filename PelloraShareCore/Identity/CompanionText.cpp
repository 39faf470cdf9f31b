/*
 * Builds the text checks of the companion records on the shared trimming, character counting and
 * canonical comparison.
 */
#include "PelloraShareCore/Identity/CompanionText.h"

#include "platform/foundation/Text.h"

namespace pellora::CompanionText {

bool isBlank(const QString& text)
{
    return Text::trimmed(text).isEmpty();
}

bool isFilledWithin(const QString& text, qsizetype limit)
{
    return !isBlank(text) && Text::graphemeCount(text) <= limit;
}

bool isNonEmptyWithin(const QString& text, qsizetype limit)
{
    return !text.isEmpty() && Text::graphemeCount(text) <= limit;
}

bool isLowerHexDigest(const QString& text)
{
    // The size counts UTF-16 units, which equals the character count here because only ASCII
    // passes the loop.
    if (text.size() != 64)
        return false;
    for (const QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

bool equal(const QString& a, const QString& b)
{
    return Text::canonicallyEqual(a, b);
}

bool equal(const std::optional<QString>& a, const std::optional<QString>& b)
{
    // Two absent texts are equal, but an absent text differs from an empty one.
    if (a.has_value() != b.has_value())
        return false;
    return !a || equal(*a, *b);
}

}  // namespace pellora::CompanionText
