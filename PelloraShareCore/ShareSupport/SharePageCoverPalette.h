#pragma once

#include <QString>
#include <array>
#include <cstdint>

namespace pellora {

// One muted cover colour; components from 0 to 1.
struct SharePageCoverSwatch {
    double red;
    double green;
    double blue;

    friend constexpr bool operator==(const SharePageCoverSwatch&, const SharePageCoverSwatch&) = default;
};

// The five cover colours of a share card, chosen by a hash of the display domain that is the same
// on every device and launch.
namespace SharePageCoverPalette {

inline constexpr std::array<SharePageCoverSwatch, 5> swatches{{
    {0.30, 0.22, 0.18},
    {0.20, 0.29, 0.31},
    {0.31, 0.23, 0.35},
    {0.22, 0.31, 0.24},
    {0.34, 0.25, 0.18},
}};

// h = h * 31 + scalar over the text's Unicode scalars as given (no folding, no normalisation),
// keeping the low 31 bits after every step: 0 to 2,147,483,647.
std::int64_t stableHash(const QString& text);
// The hash modulo 5.
int index(const QString& displayDomain);
SharePageCoverSwatch swatch(const QString& displayDomain);

}  // namespace SharePageCoverPalette

}  // namespace pellora
