/*
 * Keeps one process-wide flag, false until marked; the release store pairs with the acquire load
 * across threads.
 */
#include "platform/foundation/TestProcess.h"

#include <atomic>

namespace pellora {

namespace {
std::atomic<bool> testProcess{false};
}

bool isTestProcess()
{
    return testProcess.load(std::memory_order_acquire);
}

void markTestProcess()
{
    testProcess.store(true, std::memory_order_release);
}

}  // namespace pellora
