/*
 * Opens two containers on one store file, so that one plays the watched store and the other a
 * foreign writer, and checks which commits the observer reports. Saves go through short-lived
 * contexts. Since reports arrive over time, a test first waits for the expected count and then
 * lets more time pass, so that a surplus report would show.
 */
#include "TestRecords.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/records/RemoteChangeObserver.h"
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace pellora::test {
namespace {

using std::chrono::milliseconds;

class RemoteChangeObserverTest : public ::testing::Test {
protected:
    ScratchDirectory scratch;
    // Members are built in declaration order: the path needs the directory, the containers need
    // the path, the observer its container and the counter its observer. Destruction runs the
    // other way, so keep this order.
    QString path = scratch.file("Pellora.store");
    std::shared_ptr<ModelContainer> watched = ModelContainer::open(librarySchema(), ModelConfiguration::file(path));
    std::shared_ptr<ModelContainer> foreign = ModelContainer::open(librarySchema(), ModelConfiguration::file(path));
    std::unique_ptr<RemoteChangeObserver> observer = watched->observeRemoteChanges(milliseconds(1));
    SignalCounter changes{observer.get(), &RemoteChangeObserver::remoteChange};

    static void saveBook(const std::shared_ptr<ModelContainer>& container, const QString& title)
    {
        // The context ends with the call, so each save comes from a new context on the given
        // container.
        ModelContext context(container);
        context.insert(makeBook(title));
        context.save();
    }
    // Gives the poller several turns to report anything further.
    void settle()
    {
        // The condition never holds, so the event loop runs until the 30 ms are over, many times
        // the 1 ms interval given to the observer.
        waitUntil([] { return false; }, 30);
    }
};

TEST_F(RemoteChangeObserverTest, FiresOncePerForeignCommitAndNeverForOwnSaves)
{
    saveBook(watched, "own");
    saveBook(watched, "own, other context");
    settle();
    EXPECT_EQ(changes.count, 0);

    saveBook(foreign, "foreign 1");
    EXPECT_TRUE(waitUntil([&] { return changes.count == 1; }));
    settle();
    EXPECT_EQ(changes.count, 1);

    saveBook(watched, "own again");
    // An own save comes right before this foreign one, and the count may still rise by just one,
    // from 1 to 2.
    saveBook(foreign, "foreign 2");
    EXPECT_TRUE(waitUntil([&] { return changes.count == 2; }));
    settle();
    EXPECT_EQ(changes.count, 2);
    // Three own saves and two foreign ones make five books, so the watched container also reads
    // the foreign rows.
    EXPECT_EQ(ModelContext(watched).fetch<Book>().size(), 5);
}

TEST_F(RemoteChangeObserverTest, SeesACommitOfAnotherProcess)
{
    const QString cli = QStandardPaths::findExecutable("sqlite3");
    if (cli.isEmpty())
        GTEST_SKIP() << "no sqlite3 command";
    saveBook(watched, "before");
    // The call returns after the command has ended, and 0 means that its update went through.
    ASSERT_EQ(QProcess::execute(cli, {path, "UPDATE \"Book\" SET \"title\"='from elsewhere'"}), 0);
    EXPECT_TRUE(waitUntil([&] { return changes.count == 1; }));
    EXPECT_EQ(titles(ModelContext(watched).fetch<Book>()), QStringList{"from elsewhere"});
}

TEST_F(RemoteChangeObserverTest, PostsEachForeignCommitOnTheGivenCenterWithItsContainer)
{
    NotificationCenter center;
    // The fixture's observer keeps running beside this one and serves as the control further down.
    auto posting = watched->observeRemoteChanges(center, milliseconds(1));
    QList<const QObject*> objects;
    center.addObserver(RemoteChangeObserver::notificationName(), nullptr,
                       [&](const Notification& n) { objects.append(n.object); });
    saveBook(watched, "own");
    settle();
    EXPECT_TRUE(objects.isEmpty());

    saveBook(foreign, "foreign");
    EXPECT_TRUE(waitUntil([&] { return objects.size() == 1; }));
    settle();
    EXPECT_EQ(objects, QList<const QObject*>{watched.get()});
    posting.reset();
    saveBook(foreign, "after the observer is gone");
    // The fixture's counter reaching 2 proves that the second foreign commit was noticed, so a
    // list still at one entry means the destroyed observer posted nothing.
    EXPECT_TRUE(waitUntil([&] { return changes.count == 2; }));
    EXPECT_EQ(objects.size(), 1);
}

TEST(RemoteChangeObserverMemoryTest, InMemoryStoreHasNoRemoteWriters)
{
    MemoryStore store;
    auto observer = store.container->observeRemoteChanges(milliseconds(1));
    SignalCounter changes(observer.get(), &RemoteChangeObserver::remoteChange);
    store.context.insert(makeBook("own"));
    store.context.save();
    waitUntil([] { return false; }, 20);
    EXPECT_EQ(changes.count, 0);
}

}  // namespace
}  // namespace pellora::test
