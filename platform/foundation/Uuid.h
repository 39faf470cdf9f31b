#pragma once

#include <QString>
#include <QUuid>
#include <algorithm>
#include <array>
#include <iterator>
#include <optional>

namespace pellora::Uuid {

// Upper-case, hyphenated, no braces: "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
QString text(const QUuid& uuid);
// Strict: exactly 36 characters in 8-4-4-4-12 hexadecimal groups, either case. Anything else,
// braces and missing hyphens included, is absent.
std::optional<QUuid> parse(QStringView text);
// A random (version 4) identifier from a cryptographically secure source.
QUuid random();

// The identifier's 16 bytes in RFC 4122 (big-endian) order, those of QUuid::toRfc4122(), without
// a buffer on the heap. Compared as bytes, they order as the upper-case text does.
inline std::array<quint8, 16> bytes(const QUuid& uuid)
{
    std::array<quint8, 16> out;
    for (int i = 0; i < 4; ++i)
        out[size_t(i)] = quint8(uuid.data1 >> (24 - 8 * i));
    out[4] = quint8(uuid.data2 >> 8);
    out[5] = quint8(uuid.data2);
    out[6] = quint8(uuid.data3 >> 8);
    out[7] = quint8(uuid.data3);
    std::copy(std::begin(uuid.data4), std::end(uuid.data4), out.begin() + 8);
    return out;
}

}  // namespace pellora::Uuid
