#pragma once

#include "platform/network/AddressPolicy.h"
#include "platform/network/IpAddress.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace pellora {

// The addresses a host was checked with, which its connections must keep to. A name checked once
// and resolved again at connect time could answer another address the second time; a transfer
// with pins connects only to them (the loader hands them to libcurl as its resolution of host:port)
// and refuses any socket to a peer outside them. Contract for every guarded download.
struct ConnectionPins {
    QString host{};  // as in the URL, lower case; an IPv6 literal without brackets
    int port = 443;
    std::vector<IpAddress> addresses{};  // in the resolver's order, duplicates kept

    // A connection to `peer` is allowed when the peer is one of the pinned addresses and the
    // policy finds it public.
    bool allows(const IpAddress& peer, const AddressPolicy& policy) const;

    // libcurl's CURLOPT_RESOLVE entry: "host:port:address[,address...]", IPv6 in brackets, each
    // address once.
    QByteArray resolveEntry() const;
    // The entry that removes an earlier one for the same host and port: "-host:port".
    QByteArray removalEntry() const;
};

}  // namespace pellora
