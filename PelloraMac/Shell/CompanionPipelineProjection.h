#pragma once

#include "PelloraKit/CompanionStores/CompanionCachedPage.h"
#include "PelloraKit/CompanionStores/CompanionOutboxEntry.h"
#include "PelloraKit/Library/CompanionRequestState.h"
#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Shell/CompanionPipelineSnapshot.h"
#include "PelloraMac/Worker/CompanionFailureRecord.h"
#include "PelloraShareCore/Identity/ShareCompanionIntake.h"
#include "PelloraShareCore/Identity/SharedCompanionStore.h"

#include <QHash>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace pellora {

// Turns one phone's session state into the pipeline rows, and joins the rows of several phones.
// Pure functions: no state, no side effects, the same input gives the same snapshot.
namespace CompanionPipelineProjection {

struct Input {
    CompanionCachedPage cache;  // jobs, heads and results are read
    std::vector<CompanionOutboxEntry> pending;
    std::vector<SharedCompanionStore::Entry> intakeEntries;  // only handed on to the request state
    std::vector<ShareCompanionIntake> receivedIntakes;       // only handed on to the request state
    std::vector<CompanionSession::IntakeRow> intakeRows;
    std::optional<QUuid> runningRequestID;  // what the worker runs for this phone
    Date completedSince;                    // results before this are not shown
    int completedLimit = 0;
    std::function<std::optional<QString>(const QUuid&)> title;  // by bookmark id; may be empty
    std::map<QUuid, CompanionFailureRecord> failures;           // by request id
    std::optional<QUuid> clientDeviceID;                        // stamped on every row
    std::optional<QString> clientDisplayName;                   // stamped on every row
    bool preferRequestTitle = false;                            // the title the request carries wins over the lookup
};

// The localisation key that describes a request state, as the session words its own messages.
QString messageKey(const CompanionRequestState& state);

CompanionPipelineSnapshot project(const Input& input);

// Lists joined in snapshot order and sorted stably; the first running row wins; completed rows
// newest first, cut to max(0, completedLimit). Rows keep their own phone. Taken by value: a caller
// that is done with its snapshots moves them in.
CompanionPipelineSnapshot merge(std::vector<CompanionPipelineSnapshot> snapshots, int completedLimit);

}  // namespace CompanionPipelineProjection

}  // namespace pellora
