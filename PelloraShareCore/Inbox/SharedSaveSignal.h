#pragma once

#include "platform/foundation/Clock.h"

#include <QUuid>
#include <memory>
#include <optional>

namespace pellora {

class TypedDefaults;

// The note of the bookmark saved last through a share, in the app group's defaults suite, for
// another process to take once. The time stamp is a Double of seconds since 2001 (the suite has no
// date kind); it is written but not read here.
class SharedSaveSignal {
public:
    static constexpr const char* bookmarkIDKey = "pellora.shared-save.bookmark-id";
    static constexpr const char* timestampKey = "pellora.shared-save.timestamp";

    // `clock` must outlive the signal.
    SharedSaveSignal(std::shared_ptr<TypedDefaults> userDefaults, const Clock& clock);

    // Two writes: a reader in between sees the new id with the previous time stamp.
    void record(const QUuid& bookmarkID) const;
    // Reads and removes both keys in one change of the suite, so a record landing meanwhile in
    // another process is either returned or left for the next call, never wiped unseen. Absent,
    // with nothing written, when no id is recorded, when it is not UUID text (it stays) or when the
    // suite cannot be written.
    std::optional<QUuid> consumeBookmarkID() const;

private:
    std::shared_ptr<TypedDefaults> userDefaults_;
    const Clock* clock_;
};

}  // namespace pellora
