#pragma once

#include "PelloraKit/CompanionCommand.h"

namespace pellora {

// One queued command of the local outbox; `id` is fixed when the command is queued.
struct CompanionOutboxEntry {
    QUuid id;
    CompanionCommand command;

    nlohmann::json toJson() const;
    static CompanionOutboxEntry fromJson(const nlohmann::json& value, const QStringList& codingPath = {});

    friend bool operator==(const CompanionOutboxEntry&, const CompanionOutboxEntry&) = default;
};

}  // namespace pellora
