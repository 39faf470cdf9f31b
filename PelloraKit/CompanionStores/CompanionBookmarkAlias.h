#pragma once

#include "platform/foundation/JsonFwd.h"

#include <QString>
#include <QUuid>
#include <optional>

namespace pellora {

// A bookmark merged into another one by duplicate consolidation, remembered so that a Mac result
// made for the source can still be offered on the canonical bookmark.
struct CompanionBookmarkAlias {
    QUuid canonicalID;
    QUuid sourceID;
    QString fingerprint;
    std::optional<QUuid> retainedResultID;
    std::optional<QUuid> canonicalRequestIDAtMerge;
    std::optional<QUuid> redundantCancellationRequestID;

    JsonValue toJson() const;
    static CompanionBookmarkAlias fromJson(const JsonReader& in);

    friend bool operator==(const CompanionBookmarkAlias&, const CompanionBookmarkAlias&) = default;
};

}  // namespace pellora
