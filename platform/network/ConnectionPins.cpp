/*
 * Checks a connection's peer against the pinned addresses and writes the pins as the text entries
 * that libcurl's resolve option takes.
 */
#include "platform/network/ConnectionPins.h"

#include <algorithm>

namespace pellora {

bool ConnectionPins::allows(const IpAddress& peer, const AddressPolicy& policy) const
{
    // Being pinned is not enough: the policy judges the peer again here.
    return std::find(addresses.begin(), addresses.end(), peer) != addresses.end() && policy.isPublic(peer);
}

QByteArray ConnectionPins::resolveEntry() const
{
    QByteArray entry = host.toLatin1() + ':' + QByteArray::number(port) + ':';
    std::vector<IpAddress> listed;  // each address once: libcurl would try a repeated one again
    for (const IpAddress& address : addresses) {
        if (std::find(listed.begin(), listed.end(), address) != listed.end())
            continue;
        if (!listed.empty())
            entry += ',';
        listed.push_back(address);
        entry += address.isIPv4() ? address.text().toLatin1() : '[' + address.text().toLatin1() + ']';
    }
    return entry;
}

QByteArray ConnectionPins::removalEntry() const
{
    // Host and port must be spelled as in resolveEntry(), or libcurl finds nothing to remove.
    return '-' + host.toLatin1() + ':' + QByteArray::number(port);
}

}  // namespace pellora
