#pragma once

namespace pellora {

// The hand-off of a saved bookmark to the desktop companion, as the share sheet may show it.
enum class ShareCompanionProgress { sending, sent, waitingToRetry };

}  // namespace pellora
