#pragma once

namespace pellora {

// A bookmark's send state in the share interface: an intake of it waits to be sent, or a
// still-valid one is in the zone.
enum class ShareCompanionSendStatus { pending, sent };

}  // namespace pellora
