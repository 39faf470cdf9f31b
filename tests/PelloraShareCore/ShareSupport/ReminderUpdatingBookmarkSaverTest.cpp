/*
 * Checks that the saver hands a draft to its persister and, on the asynchronous path alone,
 * refreshes the unread reminder afterwards. The persister and the notification client are
 * recorders, while the reminder store works on files in a scratch directory. A Qt message handler
 * collects log lines during each test, which tells a silent success from a refresh that failed
 * after the bookmark was saved.
 */
#include "PelloraShareCore/ShareSupport/ReminderUpdatingBookmarkSaver.h"

#include "PelloraShareCore/ShareSupport/UnreadReminderCoordinator.h"
#include "RecordingReminderClient.h"
#include "platform/foundation/FileSystem.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/InboxTestSupport.h"

#include <QtGlobal>
#include <gtest/gtest.h>

namespace pellora::test {
namespace {

// Saves by recording, or fails when told to.
class RecordingPersister final : public BookmarkDraftPersisting {
public:
    bool fails = false;
    int saves = 0;
    BookmarkDraftSaveOutcome save(const BookmarkDraft& draft) override
    {
        // Counted before the failure is thrown, so this is the number of attempts and not of
        // successes.
        ++saves;
        if (fails)
            throw SampleError();
        return BookmarkDraftSaveOutcome::returnedToUnread(draft.id);
    }
};

struct LogLine {
    QtMsgType type;
    QString category;
    QString message;
};
// Qt takes a plain function as its message handler, so the handler reaches the running fixture's
// list through this pointer. While it is null, messages are dropped.
std::vector<LogLine>* capturedLines = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (capturedLines)
        capturedLines->push_back({type, QString::fromUtf8(context.category), message});
}

class ReminderUpdatingBookmarkSaverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        capturedLines = &lines;
        previous = qInstallMessageHandler(captureMessage);
        store->writeState({{true, 7, 30}, {"https://a.example/"}, std::nullopt});
    }
    void TearDown() override
    {
        // The old handler goes back before the pointer is cleared, and both happen while lines
        // still exists, so no message can reach a destroyed list.
        qInstallMessageHandler(previous);
        capturedLines = nullptr;
    }

    std::vector<LogLine> lines;
    QtMessageHandler previous = nullptr;
    ScratchDirectory group;
    std::shared_ptr<UnreadReminderStore> store = std::make_shared<UnreadReminderStore>(group.path());
    std::shared_ptr<RecordingReminderClient> client = std::make_shared<RecordingReminderClient>();
    std::shared_ptr<RecordingPersister> persister = std::make_shared<RecordingPersister>();
    // Built from the members above, which are initialised in declaration order, so it has to stay
    // below them.
    ReminderUpdatingBookmarkSaver saver{persister, std::make_shared<UnreadReminderCoordinator>(store, nullptr, client)};
    const BookmarkDraft draft = inboxDraft(QStringLiteral("https://b.example/"));
};

TEST_F(ReminderUpdatingBookmarkSaverTest, AnAsynchronousSaveRefreshesTheReminder)
{
    EXPECT_EQ(awaitTask(saver.saveAsync(draft)), BookmarkDraftSaveOutcome::returnedToUnread(draft.id));
    // Only the status is read: a save must not ask the user for permission, so
    // requestAuthorization is absent.
    EXPECT_EQ(client->calls, QStringList({"authorizationStatus", "schedule"}));
    EXPECT_TRUE(lines.empty());
}

TEST_F(ReminderUpdatingBookmarkSaverTest, ThePersistersFailureIsReturnedWithoutARefresh)
{
    persister->fails = true;
    EXPECT_THROW(awaitTask(saver.saveAsync(draft)), SampleError);
    EXPECT_TRUE(client->calls.isEmpty());
    EXPECT_TRUE(lines.empty());
}

TEST_F(ReminderUpdatingBookmarkSaverTest, AFailedOrSkippedRefreshIsLoggedOnceAndTheSaveStands)
{
    // A failed ASSERT_EQ returns from this lambda, which keeps lines[0] from being read on an
    // empty list.
    const auto expectOneLine = [&] {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].type, QtCriticalMsg);
        EXPECT_EQ(lines[0].category, "app.pellora.UnreadReminder");
        EXPECT_EQ(lines[0].message, "Share saved, but unread reminder could not be refreshed. Main app will retry.");
    };
    // An empty object is not a state the refresh can use, yet the save must still return its
    // outcome.
    FileSystem::writeAtomically(store->stateURL(), "{}");
    EXPECT_EQ(awaitTask(saver.saveAsync(draft)), BookmarkDraftSaveOutcome::returnedToUnread(draft.id));
    expectOneLine();
    EXPECT_TRUE(client->calls.isEmpty());

    lines.clear();
    std::stop_source stop;
    stop.request_stop();
    // The state is valid again, so the stopped token is the only reason left for skipping the
    // refresh. The persister saves all the same, which makes two saves in total.
    store->writeState({{true, 7, 30}, {"https://a.example/"}, std::nullopt});
    EXPECT_EQ(awaitTask(saver.saveAsync(draft, stop.get_token())),
              BookmarkDraftSaveOutcome::returnedToUnread(draft.id));
    expectOneLine();
    EXPECT_TRUE(client->calls.isEmpty());
    EXPECT_EQ(persister->saves, 2);
}

TEST_F(ReminderUpdatingBookmarkSaverTest, TheSynchronousSaveNeverTouchesTheReminder)
{
    const QByteArray before = fileBytes(store->stateURL());
    EXPECT_EQ(saver.save(draft), BookmarkDraftSaveOutcome::returnedToUnread(draft.id));
    persister->fails = true;
    EXPECT_THROW(saver.save(draft), SampleError);
    EXPECT_TRUE(client->calls.isEmpty());
    EXPECT_EQ(fileBytes(store->stateURL()), before);
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace pellora::test
