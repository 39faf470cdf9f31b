#pragma once

#include "PelloraShareCore/ShareTransport/ShareCompanionTerminal.h"

#include <optional>

namespace pellora {

// What handing one intake to the share-intake zone came to: the zone already holds a terminal for
// it (retired, with that terminal), or its record is there with this very payload (accepted).
class ShareCompanionSubmission {
public:
    static ShareCompanionSubmission accepted() { return ShareCompanionSubmission(std::nullopt); }
    static ShareCompanionSubmission retired(ShareCompanionTerminal terminal)
    {
        return ShareCompanionSubmission(std::move(terminal));
    }

    bool isAccepted() const { return !terminal_; }
    // The zone's terminal of a retired submission; absent when accepted.
    const std::optional<ShareCompanionTerminal>& terminal() const { return terminal_; }

    friend bool operator==(const ShareCompanionSubmission&, const ShareCompanionSubmission&) = default;

private:
    explicit ShareCompanionSubmission(std::optional<ShareCompanionTerminal> terminal) : terminal_(std::move(terminal))
    {}

    std::optional<ShareCompanionTerminal> terminal_;
};

}  // namespace pellora
