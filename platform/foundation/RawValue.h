#pragma once

#include "platform/foundation/Text.h"

#include <QString>
#include <array>
#include <optional>
#include <string_view>
#include <type_traits>

namespace pellora {

// One case of an enumeration and its raw text.
template <typename E>
struct RawName {
    E value;
    std::string_view name;
};

// An enumeration's raw texts are declared once, beside it, as a constexpr function found by
// argument-dependent lookup:
//
//     enum class ProcessingStatus { pending, ready };
//     constexpr std::array<RawName<ProcessingStatus>, 2> rawNames(ProcessingStatus)
//     {
//         return {{{ProcessingStatus::pending, "pending"}, {ProcessingStatus::ready, "ready"}}};
//     }
//
// The table is the one source of `toRaw`, `fromRaw`, `allCases` and an error's `caseName()`, so
// the texts cannot drift from the cases. Its order is the order of `allCases`.
template <typename E>
concept RawEnum = std::is_enum_v<E> && requires(E value)
{
    rawNames(value);
};

template <RawEnum E>
constexpr auto casesOf()
{
    constexpr auto table = rawNames(E{});
    std::array<E, table.size()> cases{};
    for (std::size_t i = 0; i < table.size(); ++i)
        cases[i] = table[i].value;
    return cases;
}
// Every case of E in the order of its table.
template <RawEnum E>
inline constexpr auto allCases = casesOf<E>();

// The raw text of `value`; empty for a value outside the table (a cast of an arbitrary integer).
template <RawEnum E>
QString toRaw(E value)
{
    for (const RawName<E>& entry : rawNames(E{})) {
        if (entry.value == value)
            return QString::fromUtf8(entry.name.data(), qsizetype(entry.name.size()));
    }
    return {};
}

// The case whose raw text is canonically equivalent to `raw`; absent for any other text.
template <RawEnum E>
std::optional<E> fromRaw(const QString& raw)
{
    const QString normalized = Text::nfc(raw);
    for (const RawName<E>& entry : rawNames(E{})) {
        if (normalized == QLatin1String(entry.name.data(), qsizetype(entry.name.size())))
            return entry.value;
    }
    return std::nullopt;
}

// Legacy form, for enumerations not yet declared with a table: each such header specialises
// `fromRaw` and overloads `toRaw`.
template <typename E>
requires(!RawEnum<E>) std::optional<E> fromRaw(const QString& raw);

// For enumerations whose cases are 0..N-1 in the order of their raw texts (legacy form).
template <typename E, size_t N>
std::optional<E> lookUpRaw(const QString& raw, const std::array<const char*, N>& names)
{
    for (size_t i = 0; i < N; ++i)
        if (raw == QLatin1String(names[i]))
            return E(i);
    return std::nullopt;
}

}  // namespace pellora
