/*
 * Tests the fault injection that makes a chosen file write fail, and the loop that uses it to try
 * an operation against each of its writes. The fault is armed through static calls and outlives
 * the statement that set it, so the tests that arm it directly also disarm it before they go on.
 * State is compared as a directory snapshot, with the in-memory value added where a store has one.
 * The loop is itself tested with a toy store that can be told to misbehave.
 */
#include "platform/foundation/WriteFaults.h"

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "tests/support/StoreSnapshot.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WriteFaultLoop.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace pellora::test {
namespace {

using Write = WriteFaults::Write;

// Turns a thrown FileSystemError into its case and a normal return into nullopt, so one comparison
// covers both. Other exception types pass through and fail the test.
std::optional<FileSystemError::Case> failureOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const FileSystemError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

TEST(WriteFaultsTest, AnAtomicWriteFailsAtItsDataOrItsRenameAndLeavesTheOldFile)
{
    ScratchDirectory scratch;
    const QString path = scratch.file(QStringLiteral("state.json"));
    FileSystem::writeAtomically(path, "old");
    // One atomic write counts as two: the data write is number 1 and the rename is number 2.
    for (const auto& [n, kind] : {std::pair{1, Write::fileWrite}, std::pair{2, Write::rename}}) {
        SCOPED_TRACE(n);
        WriteFaults::failNth(n);
        EXPECT_EQ(failureOf([&] { FileSystem::writeAtomically(path, "new"); }), FileSystemError::Case::ioError);
        EXPECT_EQ(WriteFaults::failedWrite(), kind);
        WriteFaults::disarm();
        // The snapshot has one "name = content" entry per file, so a leftover temporary would add
        // a second entry even if the old content survived.
        EXPECT_EQ(StoreSnapshot::directory(scratch.path()), QStringList{"state.json = old"});  // no temporary left
    }
    // Number 3 lies past the two writes made, so the save succeeds, the counter stops at 2 and no
    // failed write is reported.
    WriteFaults::failNth(3);
    FileSystem::writeAtomically(path, "new");
    EXPECT_EQ(WriteFaults::writesSeen(), 2);
    EXPECT_EQ(WriteFaults::failedWrite(), std::nullopt);
    WriteFaults::disarm();
    EXPECT_EQ(FileSystem::readFile(path), QByteArray("new"));
}

TEST(WriteFaultsTest, AMoveFailsAtItsRenameAndTheFaultIsOneShot)
{
    ScratchDirectory scratch;
    FileSystem::writeAtomically(scratch.file(QStringLiteral("a")), "a");
    WriteFaults::failNth(1);
    EXPECT_EQ(failureOf([&] {
                  FileSystem::moveNoReplace(scratch.file(QStringLiteral("a")), scratch.file(QStringLiteral("b")));
              }),
              FileSystemError::Case::ioError);
    EXPECT_EQ(StoreSnapshot::directory(scratch.path()), QStringList{"a = a"});
    // The same move now works without disarming first, because the fault was used up by the
    // attempt above.
    FileSystem::moveNoReplace(scratch.file(QStringLiteral("a")), scratch.file(QStringLiteral("b")));  // still armed
    WriteFaults::disarm();
    EXPECT_EQ(StoreSnapshot::directory(scratch.path()), QStringList{"b = a"});
}

// A store that keeps a value in memory and in a file, with the two faults the loop is there to find.
struct ToyStore {
    QString path;
    QString value = QStringLiteral("old");
    bool adoptsBeforeWriting = false;
    bool swallowsFailures = false;

    // With both flags off, a failed write throws before value changes, so memory and file stay in
    // step. Adopting early changes memory even when the write fails; swallowing lets control reach
    // the last line, so memory moves on while the file stays old.
    void set(const QString& next)
    {
        if (adoptsBeforeWriting)
            value = next;
        try {
            FileSystem::writeAtomically(path, next.toUtf8());
        } catch (const FileSystemError&) {
            if (!swallowsFailures)
                throw;
        }
        value = next;
    }
};

TEST(WriteFaultsTest, TheLoopFindsChangedMemoryAndSwallowedFailures)
{
    ScratchDirectory scratch;
    ToyStore store{scratch.file(QStringLiteral("toy"))};
    FileSystem::writeAtomically(store.path, "old");
    // Joins disk and memory in one list, so a change in either one makes two observations differ.
    const std::function<QStringList()> observe = [&] {
        return StoreSnapshot::directory(scratch.path()) + QStringList{QStringLiteral("memory = ") + store.value};
    };
    // The result 2 is the number of writes in one save, data and rename, and the new value is in
    // place afterwards.
    EXPECT_EQ(runWriteFaultLoop([&] { store.set(QStringLiteral("sound")); }, observe), 2);
    EXPECT_EQ(observe(), (QStringList{"toy = sound", "memory = sound"}));

    store.adoptsBeforeWriting = true;
    // The macro wants exactly one failure with this text, so the loop has to stop at its first
    // finding. Each call also uses a new value, since saving the current one again would hide a
    // change.
    EXPECT_NONFATAL_FAILURE(runWriteFaultLoop([&] { store.set(QStringLiteral("early")); }, observe),
                            "file or memory changed after write 1 failed");
    store.adoptsBeforeWriting = false;
    store.swallowsFailures = true;
    EXPECT_NONFATAL_FAILURE(runWriteFaultLoop([&] { store.set(QStringLiteral("quiet")); }, observe),
                            "write 1 failed but the operation reported success");
}

TEST(WriteFaultsTest, AFailureOfTheOperationsOwnPassesOn)
{
    // The observation is constant, so the exception is the one thing the loop can react to. It
    // isn't a FileSystemError and must not be taken for an injected fault.
    const std::function<QStringList()> observe = [] { return QStringList(); };
    EXPECT_THROW(runWriteFaultLoop([] { throw std::runtime_error("own"); }, observe), std::runtime_error);
}

}  // namespace
}  // namespace pellora::test
