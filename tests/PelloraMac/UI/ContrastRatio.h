#pragma once

#include <QColor>
#include <algorithm>
#include <cmath>

namespace pellora::test {

// The contrast ratio of two opaque colours (1 to 21), from their relative luminance.
inline double contrastRatio(const QColor& one, const QColor& other)
{
    const auto luminance = [](const QColor& colour) {
        const auto channel
            = [](double value) { return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
    };
    const double a = luminance(one) + 0.05;
    const double b = luminance(other) + 0.05;
    return std::max(a, b) / std::min(a, b);
}

// A translucent ink as drawn over `background`.
inline QColor drawnOver(const QColor& ink, const QColor& background)
{
    const float a = ink.alphaF();
    return QColor::fromRgbF(ink.redF() * a + background.redF() * (1 - a),
                            ink.greenF() * a + background.greenF() * (1 - a),
                            ink.blueF() * a + background.blueF() * (1 - a));
}

}  // namespace pellora::test
