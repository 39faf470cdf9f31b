/*
 * Builds addresses from raw bytes, literal text or socket addresses and turns them back into text.
 * All three ways in end in fromBytes, which admits only 4 or 16 bytes, so other code can tell the
 * family from the size alone.
 */
#include "platform/network/IpAddress.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace pellora {

std::optional<IpAddress> IpAddress::fromBytes(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() != 4 && bytes.size() != 16)
        return std::nullopt;
    IpAddress address;
    // An IPv4 address fills the first 4 of the 16 bytes; size_ keeps the unused zeros out of
    // bytes() and comparisons.
    std::copy(bytes.begin(), bytes.end(), address.bytes_.begin());
    address.size_ = bytes.size();
    return address;
}

std::optional<IpAddress> IpAddress::parseLiteral(QStringView text)
{
    // inet_pton reads a C string: a NUL inside would cut the text short.
    if (text.isEmpty() || text.size() > 64)
        return std::nullopt;
    for (QChar character : text) {
        if (character.unicode() == 0 || character.unicode() > 0x7F)
            return std::nullopt;
    }
    const QByteArray ascii = text.toLatin1();
    std::array<std::uint8_t, 16> buffer{};
    if (inet_pton(AF_INET, ascii.constData(), buffer.data()) == 1)
        return fromBytes(std::span(buffer.data(), 4));
    if (inet_pton(AF_INET6, ascii.constData(), buffer.data()) == 1)
        return fromBytes(std::span(buffer.data(), 16));
    return std::nullopt;
}

std::optional<IpAddress> IpAddress::fromSocketAddress(const sockaddr* address, std::size_t length)
{
    if (!address)
        return std::nullopt;
    // The length test comes before the copy, which would read past the end of a shorter address.
    if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        sockaddr_in v4;
        std::memcpy(&v4, address, sizeof v4);
        return fromBytes(std::span(reinterpret_cast<const std::uint8_t*>(&v4.sin_addr), 4));
    }
    if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        sockaddr_in6 v6;
        std::memcpy(&v6, address, sizeof v6);
        return fromBytes(std::span(reinterpret_cast<const std::uint8_t*>(&v6.sin6_addr), 16));
    }
    return std::nullopt;
}

QString IpAddress::text() const
{
    // INET6_ADDRSTRLEN includes the terminating NUL and is long enough for either family.
    char buffer[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(isIPv4() ? AF_INET : AF_INET6, bytes_.data(), buffer, sizeof buffer))
        return {};
    return QString::fromLatin1(buffer);
}

}  // namespace pellora
