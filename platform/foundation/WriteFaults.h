#pragma once

#include <optional>

namespace pellora {

// Fault simulation for tests: armed, the Nth counted write of the process fails as if the disk had
// refused it, so a test can check that a store leaves file and memory as they were. Counted writes
// are the ones a store's durability rests on:
//   - sqlite: the first step of an SQLite statement that SQLite does not call read-only (BEGIN
//     IMMEDIATE included), a transaction's COMMIT, a script, a backup (platform/sqlite); fails
//     with SqliteError SQLITE_IOERR_WRITE;
//   - fileWrite: the data write of FileSystem::writeAtomically; fails with EIO;
//   - rename: the rename of FileSystem::writeAtomically and of FileSystem::moveNoReplace; fails
//     with EIO.
// The fault is one-shot: writes after the failed one pass again. Nothing arms the seam outside
// tests; unarmed, a write costs one atomic load. The count is process-wide, so a test arms it only
// while the operation under test is the only writer.
class WriteFaults {
public:
    enum class Write { sqlite, fileWrite, rename };

    // The nth counted write from now (1-based) fails; the count starts at zero.
    static void failNth(int n);
    static void disarm();

    // Counted writes since the seam was armed, the failed one included.
    static int writesSeen();
    // The kind of the write that failed, absent while none has.
    static std::optional<Write> failedWrite();

    // Called by each write point just before it writes: true when this write is to fail.
    static bool shouldFail(Write write);
};

}  // namespace pellora
