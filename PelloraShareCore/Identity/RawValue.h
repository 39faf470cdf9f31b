#pragma once

#include <QString>
#include <array>
#include <optional>

namespace pellora {

// Raw text values of enumerations: each enumeration header specialises `fromRaw` and overloads
// `toRaw`. Text outside the list is absent.
template <typename E>
std::optional<E> fromRaw(const QString& raw);

// For enumerations whose cases are 0..N-1 in the order of their raw texts.
template <typename E, size_t N>
std::optional<E> lookUpRaw(const QString& raw, const std::array<const char*, N>& names)
{
    for (size_t i = 0; i < N; ++i)
        if (raw == QLatin1String(names[i]))
            return E(i);
    return std::nullopt;
}

}  // namespace pellora
