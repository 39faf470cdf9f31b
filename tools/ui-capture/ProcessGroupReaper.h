#pragma once

#include <sys/types.h>

namespace pellora::capture {

// Keeps every child of the tool in one process group that outlives the tool by a watchdog process:
// when the tool ends in any way (a return, an uncaught exception, a crash, SIGKILL) the watchdog
// sees its pipe close and kills the whole group, grandchildren such as the buses' activated
// services included. Start it before any thread exists (it forks).
class ProcessGroupReaper {
public:
    // Forks the watchdog. Throws std::system_error when it cannot.
    ProcessGroupReaper();
    // Ends the group: the watchdog sends SIGTERM to every member, then SIGKILL after `graceMs`,
    // and is waited for.
    ~ProcessGroupReaper();
    ProcessGroupReaper(const ProcessGroupReaper&) = delete;
    ProcessGroupReaper& operator=(const ProcessGroupReaper&) = delete;

    pid_t groupId() const { return watchdog_; }
    // In a child between fork and exec: joins the group, and dies with the tool's main thread.
    // Async-signal-safe.
    void joinFromChild() const;

    static constexpr int graceMs = 1000;

private:
    pid_t watchdog_ = -1;
    pid_t parent_ = -1;
    int pipe_ = -1;
};

}  // namespace pellora::capture
