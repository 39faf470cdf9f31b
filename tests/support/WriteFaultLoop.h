#pragma once

#include "platform/foundation/WriteFaults.h"

#include <QString>
#include <exception>
#include <functional>
#include <gtest/gtest.h>

namespace pellora::test {

// Fault simulation in the manner of SQLite's: for N = 1, 2, … the Nth counted write of `operation`
// fails (an SQLite statement, a file write or a rename; platform/foundation/WriteFaults.h). After
// each failed attempt `observe()`, the state of file and memory, must be what it was before the
// attempt, and the loop retries on the same objects with the next N, until the operation runs
// through without reaching its Nth write. A failed write that the operation reports as success
// fails the test too (the fault was swallowed). Returns the number of counted writes of the
// successful run; the test then checks what that run did.
//
// `State` needs == and a gtest printer (a QStringList of lines reads best; see StoreSnapshot.h).
template <class State>
int runWriteFaultLoop(const std::function<void()>& operation, const std::function<State()>& observe,
                      int maxWrites = 1000)
{
    for (int n = 1; n <= maxWrites; ++n) {
        const State before = observe();
        WriteFaults::failNth(n);
        std::exception_ptr error;
        try {
            operation();
        } catch (...) {
            error = std::current_exception();
        }
        const std::optional<WriteFaults::Write> failed = WriteFaults::failedWrite();
        const int writes = WriteFaults::writesSeen();
        WriteFaults::disarm();
        if (!failed) {
            if (error)
                std::rethrow_exception(error);  // a failure of its own, not the simulated one
            return writes;
        }
        if (!error) {
            ADD_FAILURE() << "write " << n << " failed but the operation reported success";
            return writes;
        }
        const State after = observe();
        EXPECT_EQ(after, before) << "file or memory changed after write " << n << " failed";
        if (after != before)
            return -1;
    }
    ADD_FAILURE() << "the operation made more than " << maxWrites << " writes";
    return -1;
}

}  // namespace pellora::test
