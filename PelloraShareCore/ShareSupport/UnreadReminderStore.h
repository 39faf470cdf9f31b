#pragma once

#include "PelloraShareCore/Inbox/UnreadReminderArticle.h"
#include "PelloraShareCore/ShareSupport/UnreadReminderError.h"
#include "PelloraShareCore/ShareSupport/UnreadReminderSettings.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/MonotonicClock.h"
#include "platform/foundation/SystemMonotonicClock.h"

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <vector>

namespace pellora {

// The unread reminder's state, shared by every process that plans it: "UnreadReminder.json" in
// the store's directory, guarded by its own lock file "UnreadReminder.lock" beside it (created
// 0600, never written or removed).
//
// File: one compact UTF-8 object, keys in this order and not sorted, no version field:
// {"settings":{"isEnabled":…,"hour":…,"minute":…},"unreadURLs":[…],"articles":[…]}; "articles" is
// left out when absent (a missing key or null reads as absent); articles as UnreadReminderArticle
// writes them, dates as seconds since 2001. Unknown keys are ignored.
//
// The lock is an advisory flock taken without blocking and polled every 20 ms for at most 2 s on
// the injected clock (the continuous one by default), so nothing blocks a thread; every withLock
// opens its own descriptor (close-on-exec, so a program started meanwhile never keeps it), and a
// withLock inside another on the same store times out. Never SharedFileLock: its one-lock-per-thread
// rule would stall the other stores while a body awaits.
//
// The object holds only the two paths; any thread may use it, the bodies run where withLock is
// awaited (the main thread for the planning).
class UnreadReminderStore {
public:
    static constexpr const char* stateFileName = "UnreadReminder.json";
    static constexpr const char* lockFileName = "UnreadReminder.lock";
    static constexpr std::chrono::seconds lockWait{2};
    static constexpr std::chrono::milliseconds lockPollInterval{20};
    // A state file larger than this cannot be read.
    static constexpr qint64 maximumFileSize = qint64(64) << 20;

    // The whole content of the state file.
    struct State {
        UnreadReminderSettings settings;
        std::vector<QString> unreadURLs;  // as last supplied, duplicates kept
        std::optional<std::vector<UnreadReminderArticle>> articles;

        // Disabled at 20:00, nothing unread, no articles.
        static State initial() { return {}; }

        JsonValue toJson() const;
        static State fromJson(const JsonReader& in);

        friend bool operator==(const State&, const State&) = default;
    };

    // Without a directory, the app-group container itself (appGroupUnavailable when there is
    // none; `containerDirectory` stands in for AppGroupContainer::locate). The directory is made
    // with its parents, owner-only; its FileSystemError passes on. Neither file is touched.
    explicit UnreadReminderStore(std::optional<QString> directoryURL,
                                 MonotonicClock& clock = SystemMonotonicClock::continuous(),
                                 const std::function<std::optional<QString>()>& containerDirectory = {});

    const QString& stateURL() const { return stateURL_; }
    const QString& lockURL() const { return lockURL_; }

    // Runs `body` while holding the lock and gives its value; the lock is held across the body's
    // awaits and released on every path. Fails with lockUnavailable, lockTimeout, CancellationError
    // (a stop while waiting, or found once the lock is held: the body does not run) or the body's
    // error.
    template <typename T>
    QCoro::Task<T> withLock(std::function<QCoro::Task<T>()> body, std::stop_token stop) const
    {
        auto acquiring = acquireLock(stop);
        const std::shared_ptr<FileLock> lock = co_await std::move(acquiring);
        checkCancellation(stop);
        auto running = body();
        if constexpr (std::is_void_v<T>) {
            co_await std::move(running);
        } else {
            T value = co_await std::move(running);
            co_return value;
        }
    }

    // Call inside withLock. No file: the initial state, nothing written. A file that cannot be
    // read: FileSystemError::readUnknown(). Then the decoder's DecodingError, and invalidSettings
    // for a stored hour or minute out of range. Never repairs a file.
    State readState() const;
    // Call inside withLock. Replaces the file atomically; a failure leaves the old one.
    void writeState(const State& state) const;

    static QByteArray encodedState(const State& state);
    // The decoding of readState: a DecodingError or invalidSettings.
    static State decodedState(const QByteArray& bytes);

private:
    QCoro::Task<std::shared_ptr<FileLock>> acquireLock(std::stop_token stop) const;

    QString stateURL_;
    QString lockURL_;
    MonotonicClock* clock_;
};

}  // namespace pellora
