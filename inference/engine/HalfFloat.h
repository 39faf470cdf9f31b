/*
 * Rebuilds 16-bit float patterns as 32-bit ones with integer shifts, then copies the bits into a
 * float.
 */
#pragma once

#include <cstdint>
#include <cstring>

namespace pellora {

// The 16-bit float formats of model files, widened to float exactly.

inline float halfToFloat(std::uint16_t h)
{
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    std::uint32_t exponent = (h >> 10) & 0x1Fu;
    std::uint32_t mantissa = h & 0x3FFu;
    std::uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        // 112 is the difference of the exponent biases, 127 - 15: 0x3C00 has exponent 15, which
        // becomes 127 and gives 1.0.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal: normalise.
        exponent = 113;
        // For 0x0200 one shift reaches the implicit bit and the exponent drops to 112, giving
        // 2^-15.
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        bits = sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13);
    }
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline float bfloat16ToFloat(std::uint16_t b)
{
    // A bfloat16 is the upper half of a float: 0x3F80 becomes 0x3F800000, which is 1.0.
    const std::uint32_t bits = static_cast<std::uint32_t>(b) << 16;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace pellora
