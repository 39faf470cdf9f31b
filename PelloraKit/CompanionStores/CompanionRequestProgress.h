#pragma once

#include "PelloraKit/CompanionStores/CompanionCachedPage.h"
#include "PelloraKit/CompanionStores/CompanionOutboxEntry.h"
#include "PelloraKit/Library/CompanionRequestState.h"
#include "PelloraShareCore/Identity/ShareCompanionIntake.h"
#include "PelloraShareCore/Identity/SharedCompanionStore.h"

#include <optional>
#include <vector>

namespace pellora {

// How far one bookmark's companion request has got, derived from the outbox, the cached records,
// the shared-store entries and the received intakes. Pure functions of their inputs.
namespace CompanionRequestProgress {

struct Resolution {
    CompanionRequestState state;
    std::optional<QUuid> requestID;  // the request the state describes
    friend bool operator==(const Resolution&, const Resolution&) = default;
};

Resolution resolve(const QUuid& bookmarkID, const CompanionCachedPage& cache,
                   const std::vector<CompanionOutboxEntry>& outbox,
                   const std::vector<SharedCompanionStore::Entry>& entries,
                   const std::vector<ShareCompanionIntake>& intakes);
CompanionRequestState state(const QUuid& bookmarkID, const CompanionCachedPage& cache,
                            const std::vector<CompanionOutboxEntry>& outbox,
                            const std::vector<SharedCompanionStore::Entry>& entries,
                            const std::vector<ShareCompanionIntake>& intakes);

// The pieces the derivation is built from.
bool entryConcerns(const SharedCompanionStore::Entry& entry, const QUuid& bookmarkID,
                   const std::optional<CompanionHead>& head);
CompanionRequestState entryState(const SharedCompanionStore::Entry& entry, const CompanionCachedPage& cache,
                                 const std::vector<CompanionOutboxEntry>& outbox);
CompanionRequestState headState(const CompanionHead& head, const CompanionCachedPage& cache);

}  // namespace CompanionRequestProgress

}  // namespace pellora
