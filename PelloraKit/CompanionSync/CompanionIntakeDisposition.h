#pragma once

#include "PelloraKit/CompanionRecords/CompanionHead.h"
#include "platform/foundation/RawValue.h"

#include <array>
#include <optional>

namespace pellora {

// Where a share intake stands on the shared records (see CompanionSyncService::intakeDisposition).
class CompanionIntakeDisposition {
public:
    enum class Case { sourceFailed, pending, fetching, promoted, cancelled, expired, superseded };

    // Any case but sourceFailed, which carries the head (use sourceFailed()).
    explicit CompanionIntakeDisposition(Case value);
    // The Mac failed to get a usable article; `head` is the bookmark's head as fetched.
    static CompanionIntakeDisposition sourceFailed(CompanionHead head);

    Case value() const { return case_; }
    // The fetched head of a sourceFailed disposition; absent for every other case.
    const std::optional<CompanionHead>& head() const { return head_; }

    friend bool operator==(const CompanionIntakeDisposition&, const CompanionIntakeDisposition&) = default;

private:
    CompanionIntakeDisposition(Case value, std::optional<CompanionHead> head);

    Case case_;
    std::optional<CompanionHead> head_;
};

constexpr std::array<RawName<CompanionIntakeDisposition::Case>, 7> rawNames(CompanionIntakeDisposition::Case)
{
    using Case = CompanionIntakeDisposition::Case;
    return {{{Case::sourceFailed, "sourceFailed"},
             {Case::pending, "pending"},
             {Case::fetching, "fetching"},
             {Case::promoted, "promoted"},
             {Case::cancelled, "cancelled"},
             {Case::expired, "expired"},
             {Case::superseded, "superseded"}}};
}

}  // namespace pellora
