#pragma once

#include "PelloraKit/CompanionRecords/CompanionInput.h"
#include "PelloraKit/CompanionSync/CompanionIntakeSource.h"
#include "PelloraShareCore/Identity/CompanionDeviceContext.h"
#include "PelloraShareCore/Identity/ShareCompanionIntake.h"
#include "PelloraShareCore/Identity/SharedCompanionStore.h"
#include "platform/foundation/Date.h"

#include <QString>
#include <QUuid>
#include <optional>

namespace pellora {

// A share intake as the Mac tracks it: what the intake operations of the sync service compare
// against the control, head and job records. Never encoded.
struct CompanionIntakeReference {
    static constexpr double lifetime = ShareCompanionIntake::lifetime;  // seconds after createdAt
    // Least trimmed source length, in characters, per profile; an incomplete blurb never qualifies.
    static constexpr qsizetype minimumArticleLength = 300;  // standardArticle
    static constexpr qsizetype minimumShortLength = 80;     // conciseBulletin

    std::optional<CompanionDeviceContext> deviceContext;
    std::optional<QUuid> targetMacID;
    std::optional<qint64> ownerGeneration;
    QUuid id;  // also the request id of the job made from it
    QUuid bookmarkID;
    QString accountScope;
    QString originalDigest;  // ShareCompanionIntake::digest()
    Date createdAt;
    Date automaticSince;
    qint64 controlRevision = 0;
    QString urlIdentity;  // empty only for a blank shared URL

    // The intake's fields, its payload digest and the normalised identity of its URL. Throws what
    // the digest throws (ShareCompanionIntakeError, EncodingError).
    static CompanionIntakeReference from(const ShareCompanionIntake& intake);
    // The same reference kept by an entry of the shared request store; an entry without a URL
    // identity gives the empty one, so makeInput refuses it.
    static CompanionIntakeReference from(const SharedCompanionStore::Entry& entry);

    Date expiresAt() const { return createdAt.addingSeconds(lifetime); }

    // The input of the job to be made from `source`: the title's first 512 characters, the trimmed
    // text's first 8000, the fingerprint over both, the profile's raw text and the device context's
    // language. CompanionIntakeSourceFailure(insufficientSource) without a URL identity, for an
    // incomplete blurb, or for a trimmed text shorter than its profile's minimum.
    CompanionInput makeInput(const CompanionIntakeSource& source) const;

    friend bool operator==(const CompanionIntakeReference& a, const CompanionIntakeReference& b);
};

}  // namespace pellora
