#pragma once

#include "platform/cloud/CloudZoneID.h"

#include <QByteArray>
#include <QUuid>
#include <optional>

namespace pellora {

// A position in one zone's change feed. Callers keep it as the bytes of encoded() and never look
// inside; it stays valid across restarts until the zone is deleted or its tokens are expired.
class CloudServerChangeToken {
public:
    // A token of no zone, which every zone refuses.
    CloudServerChangeToken() = default;
    CloudServerChangeToken(CloudZoneID zoneID, QUuid zoneIncarnation, qint64 sequence);

    const CloudZoneID& zoneID() const { return zoneID_; }
    const QUuid& zoneIncarnation() const { return zoneIncarnation_; }
    qint64 sequence() const { return sequence_; }

    QByteArray encoded() const;
    // Throws CloudArchiveError for bytes that are no token archive; nothing for an archive of no
    // token.
    static std::optional<CloudServerChangeToken> decode(const QByteArray& bytes);
    static QByteArray emptyArchive();

    friend bool operator==(const CloudServerChangeToken&, const CloudServerChangeToken&) = default;

private:
    CloudZoneID zoneID_{QString(), QString()};
    QUuid zoneIncarnation_;
    qint64 sequence_ = 0;
};

}  // namespace pellora
