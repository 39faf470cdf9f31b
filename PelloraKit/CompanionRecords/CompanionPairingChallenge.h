#pragma once

#include "platform/foundation/Date.h"

#include "platform/foundation/JsonFwd.h"

#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

namespace pellora {

// The short-lived challenge a Mac offers in its status record and a phone answers.
struct CompanionPairingChallenge {
    static constexpr double lifetime = 300;
    static constexpr double clockTolerance = 30;  // how far in the future an issue time may lie
    static constexpr qsizetype codeLength = 10;
    static constexpr qsizetype maximumTypedCodeBytes = 32;
    static constexpr char codeAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

    QUuid nonce;
    QString code;
    Date issuedAt;
    Date expiresAt;
    std::optional<QUuid> consumedBy;

    // A fresh challenge with a code from the system's secure random source.
    static CompanionPairingChallenge make(Date issuedAt);
    // The same with another source of 64-bit random values.
    static CompanionPairingChallenge make(Date issuedAt, const std::function<quint64()>& random64);

    bool isWellFormed() const;
    bool isValid(Date now) const;
    // The canonical form of a typed code (upper case, without spaces and hyphens), or absent.
    static std::optional<QString> normalizedCode(const QString& typed);

    JsonValue toJson() const;
    static CompanionPairingChallenge fromJson(const JsonReader& in);

    friend bool operator==(const CompanionPairingChallenge& a, const CompanionPairingChallenge& b);
};

}  // namespace pellora
