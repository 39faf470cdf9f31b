/*
 * Follows a source hand-off from the moment a bookmark's text is ready to its place in the phone's
 * outbox. sourceReady records an entry in the hand-off store of the binding's scope, and a
 * delivery pass, run by a round or directly, turns the entry into a submit command under the same
 * id. The tests cover which entries a pass keeps, drops or sends, how an entry is matched with the
 * bookmark as it is now, and where the automatic period begins. They share automaticPhone(), which
 * caches an admitting control and then turns real sync passes off.
 */
#include "tests/fixtures/PelloraMac/CompanionSessionFixture.h"

#include "PelloraKit/CompanionIntake/CompanionArticlePolicy.h"
#include "PelloraShareCore/Links/BookmarkURLIdentity.h"

#include <variant>

namespace pellora::test {
namespace {

class CompanionSessionHandoffTest : public SessionFixture {
public:
    // Automatic intake begins an hour before the clock's time, so bookmarks made at T - 100 fall
    // inside the period.
    const Date since = Date(T - 3600);
    const QString url = QStringLiteral("https://example.com/articles/one");

    static QString articleText(QChar fill = QLatin1Char('a')) { return QString(400, fill); }

    // A bookmark whose text is ready and whose fingerprint was recorded, saved in the library.
    std::shared_ptr<Bookmark> readyBookmark(const QString& title = QStringLiteral("Title"))
    {
        auto bookmark = Bookmark::make({.urlString = url,
                                        .title = title,
                                        .sourceText = articleText(),
                                        .extractionPolicyVersion = CompanionArticlePolicy::policyVersion,
                                        .createdAt = Date(T - 100)});
        const auto input = CompanionArticlePolicy::makeInput(*bookmark, locale);
        EXPECT_TRUE(input);
        // The fingerprint comes from the same policy that handoffFor uses, so an entry made from
        // the unchanged bookmark carries the same one. It has to be set before the save for the
        // library to hold it.
        bookmark->setCompanionInputFingerprint(input->fingerprint);
        bookmark->setCompanionAutomaticEligible(true);
        repository->save(bookmark);
        return bookmark;
    }
    CompanionSourceHandoffEntry handoffFor(const Bookmark& bookmark, Date createdAt)
    {
        // The input is dereferenced, so the bookmark must have text the policy accepts. The given
        // createdAt is the hand-off's time and is separate from the bookmark's own.
        return CompanionSourceHandoffEntry{Uuid::random(),
                                           *CompanionArticlePolicy::makeInput(bookmark, locale),
                                           BookmarkURLIdentity::normalize(bookmark.urlString()),
                                           bookmark.createdAt(),
                                           QStringLiteral("standardArticle"),
                                           since,
                                           createdAt,
                                           std::nullopt};
    }
    // Phone D with automatic intake on since `since`, its control cached after one round.
    std::shared_ptr<CompanionSession> automaticPhone()
    {
        connector->transport(phoneD).put(CompanionRecord(intakeAdmittingControl(since)));
        const auto session = phone(phoneD);
        round(*session);
        EXPECT_TRUE(session->cache().control);
        // Set after the first round, which needs a real pass to fetch the control. From here on
        // passes succeed without touching the zone, so a sync pass does not disturb what a test
        // puts in the cache or outbox.
        connector->syncScripts[phoneD].skipPass = true;
        return session;
    }
    // A member so that the set-up lambdas of a case table can reach the current case's bookmark
    // through the test.
    std::shared_ptr<Bookmark> bookmark;

    static std::vector<CompanionCommand::Submit> submits(const CompanionSession& session)
    {
        // Copies the submits in outbox order and skips other commands, such as a disconnect.
        std::vector<CompanionCommand::Submit> found;
        for (const CompanionOutboxEntry& entry : session.pending()) {
            if (const auto* submit = entry.command.asSubmit())
                found.push_back(*submit);
        }
        return found;
    }
};

TEST_F(CompanionSessionHandoffTest, ARoundDeliversAHandOffAsASubmitAddressedToThePhonesMac)
{
    const auto session = automaticPhone();
    const auto bookmark = readyBookmark();
    const auto store = session->handoffStore(session->binding()->scope);
    const CompanionSourceHandoffEntry entry = store->upsert(handoffFor(*bookmark, Date(T - 60)));
    // The round in automaticPhone() may already have reached the worker, so the later check
    // compares with this count and not with zero.
    const int work = connector->workCalls(phoneD);
    round(*session);

    ASSERT_EQ(submits(*session).size(), 1u);
    const auto outbox = std::find_if(session->pending().begin(), session->pending().end(),
                                     [](const auto& e) { return e.command.asSubmit() != nullptr; });
    EXPECT_EQ(outbox->id, entry.id) << "queued under the entry's id";
    const CompanionJob job = submits(*session).front().job;
    // One id runs through entry, outbox and job, which lets a queued request be traced back to its
    // hand-off.
    EXPECT_EQ(job.requestID, entry.id);
    // The entry was made at T - 60 while the clock stands at T, so the job keeps the earlier time
    // and not that of the round.
    EXPECT_EQ(job.createdAt, entry.createdAt) << "the hand-off time";
    ASSERT_TRUE(job.input);
    EXPECT_EQ(job.input->deviceContext, deviceContextFor(phoneD));
    EXPECT_EQ(job.input->targetMacID, macA);
    EXPECT_EQ(job.input->ownerGeneration, 3);
    EXPECT_TRUE(store->entries().empty());
    const auto saved = repository->bookmark(bookmark->id());
    // Was true when the bookmark was saved; delivery clears it and leaves the fingerprint as it
    // was.
    EXPECT_EQ(saved->companionAutomaticEligible(), false);
    EXPECT_EQ(saved->companionInputFingerprint(), entry.input.fingerprint);
    EXPECT_EQ(connector->workCalls(phoneD), work + 1) << "the round still reaches its worker step";
    EXPECT_EQ(session->connectionState(), CompanionConnectionState::connected);
    EXPECT_FALSE(session->deliveringSources());
}

TEST_F(CompanionSessionHandoffTest, APassKeepsRemovesOrHoldsEntriesAsTheStateDecides)
{
    struct Case {
        const char* name;
        std::function<void(CompanionSessionHandoffTest&, CompanionSession&)> setUp;
        // Whether the entry made a minute ago is still stored after the pass.
        bool freshKept;
        // False in each case: an entry past the age limit goes even when the state holds delivery
        // back.
        bool staleKept;
        // Whether a submit for the bookmark stands in the outbox, be it from this pass or from an
        // earlier request.
        bool submitted;
    };
    const std::vector<Case> cases{
        {"no cached control", [](auto&, CompanionSession& session) { session.setCache(CompanionCachedPage::empty()); },
         true, false, false},
        {"automatic off", [](auto&, CompanionSession& session) { session.setAutomaticOverride(false); }, false, false,
         false},
        {"a disconnect pending",
         [](auto&, CompanionSession& session) {
             // Written straight to the store, so the session learns of it through the reload that
             // follows.
             session.binding()->store->enqueue(Uuid::random(), CompanionCommand::DisconnectMac{macA, 3});
             run(session.reload(*session.binding()));
         },
         true, false, false},
        {"another request stands",
         [](auto& test, CompanionSession& session) {
             // The same bookmark already has a submit under requestB. The entry is dropped as
             // served and no second submit is queued.
             session.binding()->store->enqueue(requestB,
                                               CompanionCommand::submit(jobOf(phoneD, requestB, test.bookmark->id())));
             run(session.reload(*session.binding()));
         },
         false, false, true},
        {"delivered", [](auto&, CompanionSession&) {}, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share phoneD. Without the reset, skipPass from the previous case would still
        // be set and the round in automaticPhone() would not read the zone.
        connector->reset();
        const auto session = automaticPhone();
        bookmark = readyBookmark();
        const auto store = session->handoffStore(session->binding()->scope);
        const auto fresh = store->upsert(handoffFor(*bookmark, Date(T - 60)));
        auto staleBookmark = readyBookmark(QStringLiteral("Old"));
        // Eight days old, 691200 seconds against the 604800 of seven days, so it is past the limit
        // by a day.
        const auto stale = store->upsert(handoffFor(*staleBookmark, Date(T - 8 * 86400)));
        c.setUp(*this, *session);
        // Taken after setUp, so a submit queued there is not mistaken for one made by the pass.
        const size_t before = submits(*session).size();
        // Runs the delivery step alone, so the other steps of a round cannot affect the result.
        run(session->handoffs().deliver(*session->binding(), {}));

        const auto has = [&](const QUuid& id) {
            return std::any_of(store->entries().begin(), store->entries().end(),
                               [&](const auto& e) { return e.id == id; });
        };
        EXPECT_EQ(has(fresh.id), c.freshKept);
        EXPECT_EQ(has(stale.id), c.staleKept) << "older than 7 days";
        const bool ownSubmit = std::any_of(session->pending().begin(), session->pending().end(),
                                           [&](const auto& e) { return e.id == fresh.id; });
        // An outbox entry under the fresh entry's id can come just from this pass, which tells it
        // apart from the standing requestB.
        EXPECT_EQ(ownSubmit, c.submitted && std::string(c.name) == "delivered");
        if (std::string(c.name) != "delivered") {
            EXPECT_EQ(submits(*session).size(), before);
        }
    }
}

TEST_F(CompanionSessionHandoffTest, ASecondPassForTheSameBindingReturnsAtOnce)
{
    const auto session = automaticPhone();
    bookmark = readyBookmark();
    const auto store = session->handoffStore(session->binding()->scope);
    const auto entry = store->upsert(handoffFor(*bookmark, Date(T - 60)));
    // Stands in for a pass already under way on this binding. The second pass must leave the
    // entry, the outbox and this mark alone.
    session->setDeliveringSources(session->binding()->id);
    run(session->handoffs().deliver(*session->binding(), {}));
    EXPECT_EQ(store->entries().size(), 1u);
    EXPECT_TRUE(submits(*session).empty());
    EXPECT_EQ(session->deliveringSources(), session->binding()->id) << "only its owner clears it";
    session->setDeliveringSources(std::nullopt);
    // With the mark cleared the same entry is delivered, so the early return lost nothing.
    run(session->handoffs().deliver(*session->binding(), {}));
    EXPECT_TRUE(store->entries().empty());
    EXPECT_EQ(submits(*session).size(), 1u);
    EXPECT_EQ(submits(*session).front().job.requestID, entry.id);
}

TEST_F(CompanionSessionHandoffTest, ALiveBookmarkPassesEveryTestInOrder)
{
    const auto session = automaticPhone();
    struct Case {
        const char* name;
        std::function<void(Bookmark&, CompanionSourceHandoffEntry&)> change;
        bool matches;
    };
    // Each case changes one thing after the entry was made. Missing stored text still matches,
    // since there is nothing to contradict the entry, whereas different text does not. A title of
    // 600 characters matches although the entry holds 512 of them, so the long title must not be
    // compared in full with the short one.
    const std::vector<Case> cases{
        {"unchanged", [](Bookmark&, CompanionSourceHandoffEntry&) {}, true},
        {"a 600-character title, the entry holding 512", [](Bookmark&, CompanionSourceHandoffEntry&) {}, true},
        {"policy version 6", [](Bookmark& b, CompanionSourceHandoffEntry&) { b.setExtractionPolicyVersion(6); }, false},
        {"no policy version",
         [](Bookmark& b, CompanionSourceHandoffEntry&) { b.setExtractionPolicyVersion(std::nullopt); }, false},
        {"stored text gone", [](Bookmark& b, CompanionSourceHandoffEntry&) { b.setSourceText(std::nullopt); }, true},
        {"stored text changed",
         [](Bookmark& b, CompanionSourceHandoffEntry&) { b.setSourceText(articleText(QLatin1Char('b'))); }, false},
        {"another creation time",
         [](Bookmark& b, CompanionSourceHandoffEntry&) { b.setCreatedAt(b.createdAt().addingSeconds(1)); }, false},
        {"another address",
         [](Bookmark& b, CompanionSourceHandoffEntry&) { b.setUrlString(QStringLiteral("https://example.com/two")); },
         false},
        {"another profile",
         [](Bookmark&, CompanionSourceHandoffEntry& e) { e.profile = QStringLiteral("conciseBulletin"); }, false},
        {"no stored fingerprint",
         [](Bookmark& b, CompanionSourceHandoffEntry&) { b.setCompanionInputFingerprint(std::nullopt); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool longTitle = std::string(c.name).starts_with("a 600");
        const auto made = readyBookmark(longTitle ? QString(600, QLatin1Char('t')) : QStringLiteral("Title"));
        CompanionSourceHandoffEntry entry = handoffFor(*made, Date(T - 60));
        if (longTitle) {
            EXPECT_EQ(entry.input.title.size(), 512);
        }
        c.change(*made, entry);
        // Saved after the change, so the lookup meets the bookmark as it is now and the entry as
        // it was then.
        repository->save(made);
        const auto found = session->liveBookmark(entry);
        EXPECT_EQ(found != nullptr, c.matches);
    }
    session->setBinding(std::nullopt);
}

}  // namespace
}  // namespace pellora::test

namespace pellora::test {
namespace {

TEST_F(CompanionSessionHandoffTest, ASourceIsHandedOffFromTheAutomaticPeriodsFirstInstant)
{
    struct Case {
        const char* name;
        // In seconds; negative means before the period began.
        double createdOffset;  // from `since`
        bool handedOff;
    };
    // The start is inclusive: offset 0 is handed off and offset -1 is not.
    const std::vector<Case> cases{{"at the instant", 0, true}, {"one second earlier", -1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connector->reset();
        const auto session = automaticPhone();
        const auto store = session->handoffStore(session->binding()->scope);
        // The connector's reset does not touch local stores, so an entry left by the first case
        // could spoil the count of zero expected in the second.
        store->removeAll();
        auto made = Bookmark::make({.urlString = url,
                                    .title = QStringLiteral("Title"),
                                    .sourceText = articleText(),
                                    .extractionPolicyVersion = CompanionArticlePolicy::policyVersion,
                                    .createdAt = since.addingSeconds(c.createdOffset)});
        made->setCompanionAutomaticEligible(true);
        repository->save(made);
        // The bookmark has no fingerprint yet. Recording the hand-off also stores one on the saved
        // bookmark, equal to the entry's, as checked below.
        session->sourceReady(made);
        EXPECT_EQ(store->entries().size(), c.handedOff ? 1u : 0u);
        if (c.handedOff) {
            EXPECT_EQ(store->entries().front().automaticSince, since);
            EXPECT_EQ(repository->bookmark(made->id())->companionInputFingerprint(),
                      store->entries().front().input.fingerprint);
        }
    }
}

}  // namespace
}  // namespace pellora::test
