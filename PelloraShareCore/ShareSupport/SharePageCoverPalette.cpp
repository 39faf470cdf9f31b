/*
 * Equal domain text gets an equal cover colour, since the colour depends on nothing but the text's
 * hash.
 */
#include "PelloraShareCore/ShareSupport/SharePageCoverPalette.h"

#include "platform/foundation/Text.h"

namespace pellora::SharePageCoverPalette {

std::int64_t stableHash(const QString& text)
{
    std::uint64_t hash = 0;
    // For "ab", 97 * 31 + 98 = 3105, and 3105 modulo 5 picks swatch 0.
    for (const char32_t scalar : Text::scalars(text))
        hash = (hash * 31 + scalar) & 0x7FFF'FFFFu;
    return std::int64_t(hash);
}

int index(const QString& displayDomain)
{
    return int(stableHash(displayDomain) % std::int64_t(swatches.size()));
}

SharePageCoverSwatch swatch(const QString& displayDomain)
{
    return swatches[std::size_t(index(displayDomain))];
}

}  // namespace pellora::SharePageCoverPalette
