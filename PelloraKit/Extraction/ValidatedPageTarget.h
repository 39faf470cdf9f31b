#pragma once

#include "platform/network/ConnectionPins.h"
#include "platform/network/IpAddress.h"

#include <QString>
#include <vector>

namespace pellora {

// A URL the page fetcher may request: https, normalised host, no credentials; port, path, query and
// fragment as given.
struct ValidatedPageTarget {
    QString url;   // the URL to request
    QString host;  // lower case, one trailing dot removed; an IPv6 literal without brackets
    int port = 443;
    // The addresses the host was found public with; the request is pinned to them. Empty from the
    // URL policy alone.
    std::vector<IpAddress> addresses{};

    ConnectionPins pins() const { return ConnectionPins{host, port, addresses}; }
    friend bool operator==(const ValidatedPageTarget&, const ValidatedPageTarget&) = default;
};

}  // namespace pellora
