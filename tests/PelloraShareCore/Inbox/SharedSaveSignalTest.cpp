/*
 * Checks a one-slot note, kept under two keys of a defaults file, that tells which bookmark was
 * saved last and when. The signal and the test share one TypedDefaults object, so a test can read
 * what record wrote or plant values that record would not write.
 */
#include "PelloraShareCore/Inbox/SharedSaveSignal.h"

#include "platform/foundation/ManualClock.h"
#include "platform/foundation/TypedDefaults.h"
#include "platform/foundation/Uuid.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

namespace pellora {
namespace {

struct SaveSignalTest : ::testing::Test {
    test::ScratchDirectory scratch;
    ManualClock clock{Date(800000000.25)};
    std::shared_ptr<TypedDefaults> defaults = std::make_shared<TypedDefaults>(scratch.file("group.json"));
    // Built last because members initialize in declaration order: defaults needs the path from
    // scratch, and signal needs defaults and clock.
    SharedSaveSignal signal{defaults, clock};
};

TEST_F(SaveSignalTest, TheNoteHoldsTheLastRecordUntilTakenOnce)
{
    const QUuid first = Uuid::random();
    const QUuid second = Uuid::random();
    signal.record(first);
    clock.advance(5);
    signal.record(second);
    EXPECT_EQ(defaults->stringValue(SharedSaveSignal::bookmarkIDKey), Uuid::text(second));
    // The start time 800000000.25 plus the 5 advanced: the second record replaced the time as well
    // as the ID.
    EXPECT_EQ(defaults->doubleValue(SharedSaveSignal::timestampKey), 800000005.25);

    EXPECT_EQ(signal.consumeBookmarkID(), second);
    EXPECT_FALSE(defaults->contains(SharedSaveSignal::bookmarkIDKey));
    EXPECT_FALSE(defaults->contains(SharedSaveSignal::timestampKey));
    EXPECT_FALSE(signal.consumeBookmarkID());
}

TEST_F(SaveSignalTest, AnEmptyNoteIsNotWrittenAndABadIdStays)
{
    EXPECT_FALSE(signal.consumeBookmarkID());
    EXPECT_FALSE(QFile::exists(defaults->filePath()));

    defaults->set(SharedSaveSignal::bookmarkIDKey, "not-a-uuid");
    defaults->set(SharedSaveSignal::timestampKey, 1.0);
    EXPECT_FALSE(signal.consumeBookmarkID());
    // Unlike a successful take, an unreadable ID leaves both keys in place.
    EXPECT_EQ(defaults->stringValue(SharedSaveSignal::bookmarkIDKey), "not-a-uuid");
    EXPECT_TRUE(defaults->contains(SharedSaveSignal::timestampKey));

    // Lower-case UUID text is taken too.
    const QUuid id = Uuid::random();
    defaults->set(SharedSaveSignal::bookmarkIDKey, Uuid::text(id).toLower());
    EXPECT_EQ(signal.consumeBookmarkID(), id);
}

}  // namespace
}  // namespace pellora
