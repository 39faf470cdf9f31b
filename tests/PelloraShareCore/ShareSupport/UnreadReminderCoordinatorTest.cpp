/*
 * Exercises the refresh that turns settings, provider lists and shares waiting in the inbox into
 * one scheduled reminder, or removes it. A real store and inbox in scratch directories work with a
 * client that records its calls, so the tests can check the state file as well as the order of
 * steps. An enabled refresh checks the settings and decodes the stored state, asks for the
 * authorization status, runs the providers, writes the state, reads the inbox and then schedules
 * or removes. A failure before the write therefore leaves the old file, and one after it leaves
 * the new state in place.
 */
#include "PelloraShareCore/ShareSupport/UnreadReminderCoordinator.h"

#include "PelloraShareCore/Inbox/SharedBookmarkInbox.h"
#include "RecordingReminderClient.h"
#include "platform/foundation/DecodingError.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Json.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/InboxTestSupport.h"
#include "tests/support/ThrownError.h"

#include <gtest/gtest.h>

namespace pellora::test {
namespace {

using Authorization = UnreadReminderAuthorization;
using State = UnreadReminderStore::State;

// Differs from the initial settings in all three fields, so a test can tell stored values from
// defaults.
const UnreadReminderSettings enabledAt7{true, 7, 30};

class UnreadReminderCoordinatorTest : public ::testing::Test {
protected:
    // Runs one refresh to its end and passes on what it throws, which the failure tests rely on.
    // Without settings the stored ones stay in force, and without providers the stored lists are
    // used.
    UnreadReminderSettings refresh(std::optional<UnreadReminderSettings> settings = std::nullopt,
                                   UnreadReminderCoordinator::URLProvider urls = {},
                                   UnreadReminderCoordinator::ArticleProvider articles = {})
    {
        return awaitTask(coordinator.refresh(settings, std::move(urls), std::move(articles)));
    }
    // A share waiting in the inbox, its file dated `unixSeconds`.
    UnreadReminderArticle waiting(const QString& url, time_t unixSeconds)
    {
        const BookmarkDraft draft = inboxDraft(url, QStringLiteral("Waiting"));
        // The draft is enqueued first because that creates the file whose time is set next. That
        // time becomes the article's creation date, so fixing it makes the returned article equal
        // to the one the coordinator should build.
        inbox.inbox->enqueue(draft);
        setModificationTime(inboxFile(inbox.directory, draft.id), unixSeconds, 0);
        return {url, QStringLiteral("Waiting"), std::nullopt, Date::fromUnixTime(double(unixSeconds))};
    }
    void storeState(const State& state) { store->writeState(state); }
    // Both provider helpers write to this one list, so it shows which of them ran and in what
    // order.
    QStringList providerCalls;
    UnreadReminderCoordinator::URLProvider urlProvider(std::vector<QString> urls)
    {
        // The list is captured by value because the lambda runs after this method has returned. It
        // also uses the fixture through this, so it must not outlive the test.
        return [this, urls] {
            providerCalls << QStringLiteral("urls");
            return urls;
        };
    }
    UnreadReminderCoordinator::ArticleProvider articleProvider(std::vector<UnreadReminderArticle> articles)
    {
        return [this, articles] {
            providerCalls << QStringLiteral("articles");
            return articles;
        };
    }

    InboxFixture inbox;
    ScratchDirectory group;
    // The store and the client are shared with the coordinator, so a test reads and sets the very
    // objects the coordinator works on.
    std::shared_ptr<UnreadReminderStore> store = std::make_shared<UnreadReminderStore>(group.path());
    std::shared_ptr<RecordingReminderClient> client = std::make_shared<RecordingReminderClient>();
    // Declared last because members are initialised in order and this one takes the store, the
    // inbox and the client.
    UnreadReminderCoordinator coordinator{store, inbox.inbox, client};
};

TEST_F(UnreadReminderCoordinatorTest, SettingsReadTheStoredOnes)
{
    // Reading falls back to the initial settings without saving them, and asks nothing of the
    // client.
    EXPECT_EQ(awaitTask(coordinator.settings()), UnreadReminderSettings::initial());
    EXPECT_FALSE(FileSystem::exists(store->stateURL()));
    storeState({enabledAt7, {}, std::nullopt});
    EXPECT_EQ(awaitTask(coordinator.settings()), enabledAt7);
    EXPECT_TRUE(client->calls.isEmpty());
}

TEST_F(UnreadReminderCoordinatorTest, DisabledRemovesTheReminderWithoutAskingOrReading)
{
    const std::vector<UnreadReminderArticle> stored{{"https://s.example/", "S", std::nullopt, Date(5)}};
    storeState({enabledAt7, {"https://s.example/"}, stored});
    FileSystem::remove(inbox.directory);
    // With a plain file in place of the directory, reading the inbox would fail, so this refresh
    // can succeed only by leaving the inbox alone.
    FileSystem::writeAtomically(inbox.directory, "not a directory");  // an unreadable inbox

    const UnreadReminderSettings off{false, 9, 0};
    EXPECT_EQ(refresh(off, urlProvider({"x"}), articleProvider({})), off);
    EXPECT_EQ(client->calls, QStringList{"removePendingReminder"});
    EXPECT_TRUE(providerCalls.isEmpty());
    // The new settings are saved but both stored lists survive: x from the URL provider is not
    // taken, and the empty article list does not clear the old one.
    EXPECT_EQ(store->readState(), (State{off, {"https://s.example/"}, stored}));
}

TEST_F(UnreadReminderCoordinatorTest, WithoutPermissionTheListsStayAndTheReminderIsRemoved)
{
    // An undecided permission is handled like a refusal: the status is read, but the recorded
    // calls show no request to the user. Only the settings change in the file, from off at 20:00
    // to on at 7:30.
    for (const Authorization answer : {Authorization::denied, Authorization::notDetermined}) {
        client->calls.clear();
        client->authorization = answer;
        storeState({{false, 20, 0}, {"https://s.example/"}, std::nullopt});
        EXPECT_EQ(refresh(enabledAt7, urlProvider({"x"})), enabledAt7);
        EXPECT_EQ(client->calls, QStringList({"authorizationStatus", "removePendingReminder"}));
        EXPECT_TRUE(providerCalls.isEmpty());
        EXPECT_EQ(store->readState(), (State{enabledAt7, {"https://s.example/"}, std::nullopt}));
    }
}

TEST_F(UnreadReminderCoordinatorTest, NothingUnreadRemovesTheReminder)
{
    storeState({enabledAt7, {}, std::nullopt});
    // No settings are passed, so the enabled ones from the file apply. That is why the status is
    // asked before the zero count removes the reminder.
    EXPECT_EQ(refresh(), enabledAt7);
    EXPECT_EQ(client->calls, QStringList({"authorizationStatus", "removePendingReminder"}));

    // An empty article list empties both stored lists.
    client->calls.clear();
    storeState({enabledAt7, {"https://s.example/"}, std::nullopt});
    refresh(std::nullopt, {}, articleProvider({}));
    EXPECT_EQ(client->calls, QStringList({"authorizationStatus", "removePendingReminder"}));
    // The raw bytes are compared because an empty article list is written as [], whereas an absent
    // one leaves the key out.
    EXPECT_EQ(fileBytes(store->stateURL()),
              R"({"settings":{"isEnabled":true,"hour":7,"minute":30},"unreadURLs":[],"articles":[]})");
}

TEST_F(UnreadReminderCoordinatorTest, TheLibraryAndTheInboxCountOncePerURLIdentity)
{
    storeState({enabledAt7, {}, std::vector<UnreadReminderArticle>{{"https://old/", "", std::nullopt, Date(1)}}});
    const UnreadReminderArticle pending = waiting(QStringLiteral("https://ex.com/a"), 1'700'000'000);
    // Four URLs make a count of 2. The utm_source parameter is ignored, so the first one equals
    // the waiting share, and host case and fragment are ignored, so the other two equal each
    // other.
    refresh(std::nullopt, urlProvider({"https://ex.com/a?utm_source=x", "https://EX.com/b#top", "https://ex.com/b"}));
    ASSERT_EQ(client->scheduled.size(), 1u);
    // The URL provider drops the stored articles: only the inbox can be featured.
    EXPECT_EQ(client->scheduled[0], (UnreadReminderRequest{pending, 2, 7, 30}));
    EXPECT_EQ(client->calls, QStringList({"authorizationStatus", "schedule"}));
    const JsonValue file = fileJson(store->stateURL());
    EXPECT_FALSE(file.contains("articles"));
    // The stored list keeps all three library URLs, since duplicates are merged just for the
    // count.
    EXPECT_EQ(file["unreadURLs"].size(), 3u);
    EXPECT_EQ(inbox.inbox->pendingDrafts().size(), 1u);  // the inbox is only read
}

TEST_F(UnreadReminderCoordinatorTest, TheNewestCandidateIsFeatured)
{
    // The articles a and b share date 100, so the URL has to settle the tie, and b is passed
    // before a so that input order cannot explain the result. The older one has the smallest URL
    // but date 50, which shows that the date is compared first.
    const UnreadReminderArticle b{"https://b.example/", "B", std::nullopt, Date(100)};
    const UnreadReminderArticle a{"https://a.example/", "A", std::nullopt, Date(100)};
    const UnreadReminderArticle older{"https://0.example/", "0", std::nullopt, Date(50)};
    refresh(enabledAt7, {}, articleProvider({older, b, a}));
    ASSERT_EQ(client->scheduled.size(), 1u);
    EXPECT_EQ(client->scheduled[0].article, a);  // equal dates: the smaller urlString
    EXPECT_EQ(client->scheduled[0].count, 3);
    // The stored URLs keep the provider's order, not the order used to choose the featured
    // article.
    EXPECT_EQ(store->readState().unreadURLs,
              (std::vector<QString>{"https://0.example/", "https://b.example/", "https://a.example/"}));

    // A later inbox article wins; the stored list (from the last provider) still counts.
    const UnreadReminderArticle pending = waiting(QStringLiteral("https://new.example/"), 1'700'000'000);
    refresh();
    ASSERT_EQ(client->scheduled.size(), 2u);
    // Three stored URLs and the waiting one make 4.
    EXPECT_EQ(client->scheduled[1], (UnreadReminderRequest{pending, 4, 7, 30}));
}

TEST_F(UnreadReminderCoordinatorTest, BothProvidersAreCalledURLsFirstAndTheArticlesDecide)
{
    const UnreadReminderArticle a{"https://a.example/", "A", std::nullopt, Date(100)};
    // The URL provider still runs, but its two URLs are dropped once articles are given: the
    // stored list is rebuilt from the articles, so the count is 1 and not 3.
    refresh(enabledAt7, urlProvider({"https://x.example/", "https://y.example/"}), articleProvider({a}));
    EXPECT_EQ(providerCalls, QStringList({"urls", "articles"}));
    EXPECT_EQ(store->readState(), (State{enabledAt7, {"https://a.example/"}, std::vector{a}}));
    ASSERT_EQ(client->scheduled.size(), 1u);
    EXPECT_EQ(client->scheduled[0].count, 1);
}

TEST_F(UnreadReminderCoordinatorTest, FailuresBeforeTheWriteLeaveEverythingAsItWas)
{
    const QByteArray before = R"({"settings":{"isEnabled":true,"hour":7,"minute":30},"unreadURLs":["u"]})";
    FileSystem::writeAtomically(store->stateURL(), before);
    // Minute 60 is just past the highest accepted value, 59, and is refused before the client is
    // asked for anything. The provider that throws runs after the status was read, which explains
    // the single recorded call.
    EXPECT_EQ(thrownError<UnreadReminderError>([&] {
                  refresh(UnreadReminderSettings{true, 7, 60});
              }),
              UnreadReminderError::Case::invalidSettings);
    EXPECT_THROW(refresh(std::nullopt, [&]() -> std::vector<QString> { throw SampleError(); }), SampleError);
    EXPECT_EQ(fileBytes(store->stateURL()), before);
    EXPECT_EQ(client->calls, QStringList{"authorizationStatus"});  // only the provider's refresh asked

    client->calls.clear();
    // This is valid JSON without the required keys. Passing complete settings does not get round
    // it, because the stored state is decoded first and is not overwritten when that fails.
    FileSystem::writeAtomically(store->stateURL(), "{}");
    thrownError<DecodingError>([&] { refresh(enabledAt7); });
    EXPECT_EQ(fileBytes(store->stateURL()), "{}");
    EXPECT_TRUE(client->calls.isEmpty());
}

TEST_F(UnreadReminderCoordinatorTest, FailuresAfterTheWriteKeepTheNewState)
{
    // Scheduling comes after the write, so when it throws, the new settings and URL are already on
    // disk.
    client->scheduleFailure = [] { throw SampleError(); };
    EXPECT_THROW(refresh(enabledAt7, urlProvider({"https://a.example/"})), SampleError);
    EXPECT_EQ(store->readState(), (State{enabledAt7, {"https://a.example/"}, std::nullopt}));

    // Cleared so that the next error can come only from the inbox, which is read after b.example
    // has been stored.
    client->scheduleFailure = {};
    client->calls.clear();
    FileSystem::remove(inbox.directory);
    FileSystem::writeAtomically(inbox.directory, "not a directory");
    EXPECT_THROW(refresh(std::nullopt, urlProvider({"https://b.example/"})), Error);
    EXPECT_EQ(store->readState().unreadURLs, std::vector<QString>{"https://b.example/"});
    EXPECT_EQ(client->calls, QStringList{"authorizationStatus"});  // the pending reminder is untouched
}

TEST_F(UnreadReminderCoordinatorTest, WithoutAnInboxThereAreNoPendingArticles)
{
    UnreadReminderCoordinator alone(store, nullptr, client);
    // A null inbox counts as an empty one. The single library URL gives the count of 1, but a bare
    // URL is not an article, so the request has none to feature.
    awaitTask(alone.refresh(enabledAt7, urlProvider({"https://a.example/"}), {}));
    ASSERT_EQ(client->scheduled.size(), 1u);
    EXPECT_EQ(client->scheduled[0], (UnreadReminderRequest{std::nullopt, 1, 7, 30}));
}

}  // namespace
}  // namespace pellora::test
