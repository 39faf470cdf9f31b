#pragma once

#include "platform/foundation/JsonFwd.h"

#include <QString>
#include <QUuid>

namespace pellora {

// One companion device: its identifier and the name it shows.
struct CompanionClientIdentity {
    QUuid id;
    QString displayName;

    static constexpr qsizetype maximumDisplayNameLength = 80;

    // Not blank once trimmed, and at most 80 characters as stored.
    bool isValid() const;
    // The first 6 characters of the identifier's upper-case text.
    QString shortID() const;

    JsonValue toJson() const;
    static CompanionClientIdentity fromJson(const JsonReader& in);

    friend bool operator==(const CompanionClientIdentity& a, const CompanionClientIdentity& b);
};

}  // namespace pellora
