#pragma once

#include <QString>
#include <QUuid>

namespace pellora {

// What the Mac's QR code says: which Mac, its name, and the challenge shown.
struct CompanionPairingQR {
    static constexpr qsizetype maximumPayloadBytes = 1024;
    static constexpr qsizetype maximumDisplayNameLength = 80;

    QUuid macID;
    QString displayName;
    QUuid nonce;

    // Compact JSON with sorted keys: "displayName", "macID", "nonce".
    QString payloadString() const;
    // Throws CompanionPairingFailure(invalidCode) for an oversized payload or a display name that is
    // empty or too long, and the decoding error as it is for JSON that does not hold the three keys.
    static CompanionPairingQR fromPayloadString(const QString& payload);

    friend bool operator==(const CompanionPairingQR& a, const CompanionPairingQR& b);
};

}  // namespace pellora
