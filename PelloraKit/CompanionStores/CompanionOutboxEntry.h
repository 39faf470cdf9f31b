#pragma once

#include "PelloraKit/CompanionStores/CompanionCommand.h"

namespace pellora {

// One queued command of the local outbox; `id` is fixed when the command is queued.
struct CompanionOutboxEntry {
    QUuid id;
    CompanionCommand command;

    JsonValue toJson() const;
    static CompanionOutboxEntry fromJson(const JsonReader& in);

    friend bool operator==(const CompanionOutboxEntry&, const CompanionOutboxEntry&) = default;
};

}  // namespace pellora
