/*
 * Process-wide atomics count writes while armed and pick the one to fail.
 */
#include "platform/foundation/WriteFaults.h"

#include <atomic>

namespace pellora {

namespace {

std::atomic<bool> armed{false};
std::atomic<int> target{0};
std::atomic<int> seen{0};
std::atomic<int> failed{-1};  // the Write that failed, -1 for none

}  // namespace

void WriteFaults::failNth(int n)
{
    target = n;
    seen = 0;
    failed = -1;
    armed = n > 0;
}

void WriteFaults::disarm()
{
    // The count and the failed kind stay readable until the next failNth.
    armed = false;
}

int WriteFaults::writesSeen()
{
    return seen;
}

std::optional<WriteFaults::Write> WriteFaults::failedWrite()
{
    const int kind = failed;
    return kind < 0 ? std::nullopt : std::optional<Write>(Write(kind));
}

bool WriteFaults::shouldFail(Write write)
{
    if (!armed.load(std::memory_order_relaxed))
        return false;
    // The count keeps rising past the target: with target 2, the calls count 1, 2, 3 and only the
    // second fails.
    if (++seen != target)
        return false;
    failed = int(write);
    return true;
}

}  // namespace pellora
