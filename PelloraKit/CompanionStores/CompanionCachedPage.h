#pragma once

#include "PelloraKit/CompanionRecords/CompanionControl.h"
#include "PelloraKit/CompanionRecords/CompanionHead.h"
#include "PelloraKit/CompanionRecords/CompanionJob.h"
#include "PelloraKit/CompanionRecords/CompanionResult.h"
#include "PelloraKit/CompanionRecords/CompanionStatus.h"
#include "PelloraKit/CompanionStores/CompanionRecordDeletion.h"

#include <QByteArray>
#include <optional>
#include <vector>

namespace pellora {

// The cached copy of one account's shared records, and the shape in which the sync service hands
// a fetched page to the local store. `deletions` is only ever filled in a handed-in page.
struct CompanionCachedPage {
    std::vector<CompanionJob> jobs;
    std::vector<CompanionHead> heads;
    std::vector<CompanionResult> results;
    std::optional<CompanionControl> control;
    std::vector<CompanionRecordDeletion> deletions;
    std::optional<QByteArray> token;  // the zone's opaque change token; Base64 in JSON
    // Absent differs from empty: an old file may lack the member.
    std::optional<std::vector<CompanionStatus>> statuses;

    // No records, no control, no token, and an empty (present) status list.
    static CompanionCachedPage empty();

    JsonValue toJson() const;
    static CompanionCachedPage fromJson(const JsonReader& in);

    friend bool operator==(const CompanionCachedPage&, const CompanionCachedPage&) = default;
};

}  // namespace pellora
