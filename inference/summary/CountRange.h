#pragma once

#include <QtGlobal>

namespace pellora {

// A closed range of counts, both ends included: how many paragraphs or tags an answer may hold.
struct CountRange {
    int minimum = 0;
    int maximum = 0;

    constexpr bool contains(qsizetype count) const { return count >= minimum && count <= maximum; }
    friend bool operator==(const CountRange&, const CountRange&) = default;
};

}  // namespace pellora
