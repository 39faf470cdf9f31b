/*
 * Checks a store that keeps one title per bookmark in a file inside an account's scope directory.
 * refresh takes the current jobs and intakes, fills gaps from the titles saved earlier, rewrites
 * the file and returns the resulting map. The tests therefore look at both the returned map and
 * the exact bytes on disk.
 */
#include "PelloraKit/CompanionStores/CompanionRequestTitleStore.h"
#include "PelloraKit/CompanionStores/CompanionScopeDirectory.h"
#include "tests/fixtures/PelloraKit/CompanionStoreFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace pellora::test {
namespace {

ShareCompanionIntake intakeFor(const QUuid& bookmark, const QString& title)
{
    return ShareCompanionIntake(uuid("F0000000-0000-4000-8000-000000000001"), bookmark,
                                QStringLiteral("https://example.com/a"), title, std::nullopt, createdA,
                                QStringLiteral("abc"), createdA, 1);
}

// Members are initialised in declaration order: base needs scratch, and directory and store need
// base, so they must not be reordered.
struct RequestTitleStoreTest : ::testing::Test {
    ScratchDirectory scratch;
    QString base = scratch.file(QStringLiteral("CompanionV2/PHONE"));
    QString directory = CompanionScopeDirectory::path(base, QStringLiteral("abc"));
    CompanionRequestTitleStore store{base, QStringLiteral("abc")};
};

TEST_F(RequestTitleStoreTest, EmptyScopeCreatesNothing)
{
    ScratchDirectory other;
    const QString otherBase = other.file(QStringLiteral("base"));
    // The scope is rejected before the base directory is created, as the check after it shows.
    EXPECT_EQ(storeFailure([&] { CompanionRequestTitleStore(otherBase, QString()); }),
              CompanionStoreFailure::Case::invalidAccountScope);
    EXPECT_FALSE(FileSystem::exists(otherBase));
}

TEST_F(RequestTitleStoreTest, DirectoryIsOwnerOnlyAndAnEmptyRefreshWritesAnEmptyArray)
{
    EXPECT_EQ(permissionsOf(directory), 0700);
    EXPECT_TRUE(store.refresh({}, {}).empty());
    EXPECT_EQ(contents(store.destination()), "[]");
}

TEST_F(RequestTitleStoreTest, TitlesOutliveInputsWhileTheJobStays)
{
    store.refresh({jobFor(bookmarkA, requestA, fingerprintA, CompanionJobState::queued, QStringLiteral("A/1"))}, {});
    // The file is a flat array in which identifier and title alternate, with upper-case
    // identifiers and slashes written as \/.
    EXPECT_EQ(contents(store.destination()), R"(["0A0A0A0A-0000-4000-8000-00000000000A","A\/1"])");

    CompanionJob finished = jobFor(bookmarkA, requestA);
    // Without its input the job carries no title, so the one returned can only come from the
    // previous refresh. Once the job is gone too, the saved title is dropped.
    finished.input.reset();
    EXPECT_EQ(store.refresh({finished}, {}), (std::map<QUuid, QString>{{bookmarkA, QStringLiteral("A/1")}}));
    EXPECT_TRUE(store.refresh({}, {}).empty());
}

TEST_F(RequestTitleStoreTest, IntakeTitlesWinAndLongTitlesAreCut)
{
    // This is 601 UTF-16 units: 599 letters, then an e and a combining accent. The stored title
    // keeps the first 512, all of them x.
    const QString longTitle = QString(599, u'x') + QStringLiteral("e\u0301");
    const auto titles
        = store.refresh({jobFor(bookmarkA, requestA, fingerprintA, CompanionJobState::queued, QStringLiteral("Job")),
                         jobFor(bookmarkB, requestB, fingerprintA, CompanionJobState::queued, longTitle)},
                        {intakeFor(bookmarkA, QStringLiteral("Intake"))});
    EXPECT_EQ(titles.at(bookmarkA), QStringLiteral("Intake"));
    EXPECT_EQ(titles.at(bookmarkB), QString(512, u'x'));
}

TEST_F(RequestTitleStoreTest, UndecodableFileIsRebuilt)
{
    // In turn: an identifier with no title, an object instead of an array, an invalid identifier,
    // and text that is not JSON. None of them may make refresh fail; the file is rewritten from
    // the job alone.
    for (const QByteArray& text : {QByteArray(R"(["0A0A0A0A-0000-4000-8000-00000000000A"])"), QByteArray("{}"),
                                   QByteArray(R"(["not-a-uuid","x"])"), QByteArray("garbage")}) {
        FileSystem::writeAtomically(store.destination(), text);
        EXPECT_EQ(store.refresh({jobFor(bookmarkA, requestA)}, {}),
                  (std::map<QUuid, QString>{{bookmarkA, QStringLiteral("Title")}}))
            << text.constData();
        EXPECT_EQ(contents(store.destination()), R"(["0A0A0A0A-0000-4000-8000-00000000000A","Title"])");
    }
}

}  // namespace
}  // namespace pellora::test
