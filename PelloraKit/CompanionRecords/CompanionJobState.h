#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// State of a companion job. Which states count as finished is the transitions' business.
enum class CompanionJobState { queued, running, completed, failed, cancelled, expired };

QString toRaw(CompanionJobState value);
template <>
std::optional<CompanionJobState> fromRaw<CompanionJobState>(const QString& raw);

}  // namespace pellora
