#pragma once

#include <QString>
#include <QStringView>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

struct sockaddr;

namespace pellora {

// An IPv4 (4 bytes) or IPv6 (16 bytes) address in network byte order. Contract shared by every
// download that guards its peers (pages, images, model files): parsing is strict, so that what is
// judged is exactly what a socket would connect to.
class IpAddress {
public:
    // 4 or 16 bytes; absent for any other length.
    static std::optional<IpAddress> fromBytes(std::span<const std::uint8_t> bytes);
    // The presentation-to-network conversion: IPv4 only as strict dotted decimal in four parts
    // ("127.1", "0x7f.0.0.1" and "010.0.0.1" are not literals), else IPv6 text (no brackets, no
    // zone). Absent for anything else, including text with a NUL or a character beyond ASCII.
    static std::optional<IpAddress> parseLiteral(QStringView text);
    // The address of an AF_INET or AF_INET6 socket address; absent for other families.
    static std::optional<IpAddress> fromSocketAddress(const sockaddr* address, std::size_t length);

    std::span<const std::uint8_t> bytes() const { return {bytes_.data(), size_}; }
    bool isIPv4() const { return size_ == 4; }
    // "192.0.2.1" or "2001:db8::1" (the system's canonical text, lower case, no brackets).
    QString text() const;

    friend bool operator==(const IpAddress& a, const IpAddress& b)
    {
        return a.size_ == b.size_ && std::equal(a.bytes_.begin(), a.bytes_.begin() + a.size_, b.bytes_.begin());
    }

private:
    IpAddress() = default;
    std::array<std::uint8_t, 16> bytes_{};
    std::size_t size_ = 0;
};

}  // namespace pellora
