#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

namespace pellora {

// One case of an enumeration and its raw text (UTF-8).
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
// An enumeration nested in a class declares it as a friend inside the class (`friend constexpr
// std::array<RawName<Case>, 2> rawNames(Case) { ... }`), so that the class's own inline members
// can already use it.
//
// The table is the one source of `rawName`, `allCases`, `allRawNames`, of `toRaw` and `fromRaw`
// (RawValue.h, for code that uses Qt) and of an error's `caseName()`, so the texts cannot drift from
// the cases. Its order is the order of `allCases`. A table with an empty or repeated text, or a
// repeated case, does not compile.
template <typename E>
concept RawEnum = std::is_enum_v<E> && requires(E value)
{
    rawNames(value);
};

namespace detail {

template <RawEnum E>
consteval auto checkedRawNames()
{
    constexpr auto table = rawNames(E{});
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].name.empty())
            throw "a raw text is empty (the table has more rows than entries?)";
        for (std::size_t j = 0; j < i; ++j) {
            if (table[j].value == table[i].value)
                throw "a case appears twice";
            if (table[j].name == table[i].name)
                throw "a raw text appears twice";
        }
    }
    return table;
}

}  // namespace detail

// The table of E, checked once at compile time.
template <RawEnum E>
inline constexpr auto rawNameTable = detail::checkedRawNames<E>();

namespace detail {

template <RawEnum E>
consteval auto casesOf()
{
    std::array<E, rawNameTable<E>.size()> cases{};
    for (std::size_t i = 0; i < cases.size(); ++i)
        cases[i] = rawNameTable<E>[i].value;
    return cases;
}

template <RawEnum E>
consteval auto namesOf()
{
    std::array<std::string_view, rawNameTable<E>.size()> names{};
    for (std::size_t i = 0; i < names.size(); ++i)
        names[i] = rawNameTable<E>[i].name;
    return names;
}

}  // namespace detail

// Every case of E in the order of its table.
template <RawEnum E>
inline constexpr auto allCases = detail::casesOf<E>();

// Every raw text of E in the order of its table (the case names of an enumeration with payloads).
template <RawEnum E>
inline constexpr auto allRawNames = detail::namesOf<E>();

// The raw text of `value` as UTF-8; empty for a value outside the table (a cast of an arbitrary
// integer). The view points at a string literal, so its data is always null-terminated.
template <RawEnum E>
constexpr std::string_view rawName(E value)
{
    for (const RawName<E>& entry : rawNameTable<E>) {
        if (entry.value == value)
            return entry.name;
    }
    return "";
}

}  // namespace pellora
