/*
 * Checks the sample data that a preview session shows in place of real requests.
 * loadPreviewFixture fills the session in one step with a connected state, a control that selects
 * this Mac, and either no requests or three of them in different states, without any round being
 * run. The tests read the result through the same queries the rest of the program uses, such as
 * requestState and selectedMacID, so the jobs, heads, results and titles have to fit together. A
 * session that is not a preview must ignore the call completely.
 */
#include "tests/fixtures/PelloraMac/CompanionSessionFixture.h"

namespace pellora::test {
namespace {

using Case = CompanionRequestState::Case;

class CompanionSessionPreviewTest : public SessionFixture {
public:
    // Previews are created directly and not through primary(), because isPreview is an option of
    // creation, and it decides whether the fixture is accepted.
    std::shared_ptr<CompanionSession> preview()
    {
        CompanionSession::Options options;
        options.repository = repository;
        options.isPreview = true;
        return keep(CompanionSession::create(environment, std::move(options)));
    }
};

TEST_F(CompanionSessionPreviewTest, TheFixtureShowsAConnectedCompanionWhosePhoneSelectedThisMac)
{
    for (const bool empty : {true, false}) {
        SCOPED_TRACE(empty ? "empty" : "with requests");
        const auto session = preview();
        // The worker starts out paused, so the later check proves that loading the fixture is what
        // resumes it.
        ASSERT_TRUE(session->worker().isPaused());
        session->loadPreviewFixture(empty);

        EXPECT_EQ(session->messageKey(), "companion.connected");
        EXPECT_EQ(session->connectionState(), CompanionConnectionState::connected);
        EXPECT_EQ(session->lastSync(), clock.now());
        EXPECT_FALSE(session->worker().isPaused());
        ASSERT_TRUE(session->cache().control);
        const CompanionControl& control = *session->cache().control;
        // The expected id is taken from the preview's own worker, so the control is known to
        // select this very Mac whatever id the worker has.
        const QUuid mac = session->worker().macID();
        EXPECT_EQ(control.selectedMacID, mac);
        EXPECT_EQ(control.activeMacID(), mac);
        EXPECT_EQ(control.ownerGeneration, 1);
        EXPECT_EQ(control.revision, 1);
        EXPECT_TRUE(control.automaticEnabled);
        EXPECT_FALSE(control.automaticSince);
        EXPECT_FALSE(control.deviceContext);
        EXPECT_FALSE(control.language);
        EXPECT_TRUE(session->isAutomatic());
        EXPECT_EQ(session->selectedMacID(), mac);
        // Three jobs come with three heads and three titles but one result, since just one of the
        // jobs is completed.
        EXPECT_EQ(session->cache().jobs.size(), empty ? 0u : 3u);
        EXPECT_EQ(session->cache().heads.size(), empty ? 0u : 3u);
        EXPECT_EQ(session->cache().results.size(), empty ? 0u : 1u);
        EXPECT_EQ(session->articleTitles().size(), empty ? 0u : 3u);
    }
}

TEST_F(CompanionSessionPreviewTest, TheFixturesThreeRequestsStandInThreeStates)
{
    const auto session = preview();
    session->loadPreviewFixture(false);
    struct Expected {
        const char* title;
        CompanionJobState jobState;
        CompanionRequestState requestState;
    };
    // The order matters: entry i is compared with job i and head i of the page, and i also appears
    // in the fingerprint and the creation time.
    const std::vector<Expected> expected{
        {"木曜日の図書館、夜8時まで開館へ", CompanionJobState::queued, CompanionRequestState::of(Case::queued)},
        {"小さな庭で、夏の暑さをやわらげる", CompanionJobState::completed, CompanionRequestState::of(Case::completed)},
        {"いつもの道に、新しい発見を", CompanionJobState::failed,
         CompanionRequestState::failed(CompanionRequestIssueOrigin::job)},
    };
    const CompanionCachedPage& page = session->cache();
    ASSERT_EQ(page.jobs.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const CompanionJob& job = page.jobs[i];
        const CompanionHead& head = page.heads[i];
        const QString title = QString::fromUtf8(expected[i].title);
        EXPECT_EQ(job.state, expected[i].jobState);
        EXPECT_EQ(job.fingerprint, QStringLiteral("synthetic-%1").arg(i));
        // The jobs are spaced a minute apart with the newest first, so they were created 0, 60 and
        // 120 seconds before now. Each expires 604800 seconds, or 7 days, after its own creation.
        EXPECT_EQ(job.createdAt, clock.now().addingSeconds(-60.0 * double(i)));
        EXPECT_EQ(job.expiresAt, job.createdAt.addingSeconds(604800));
        EXPECT_FALSE(job.intakeID);
        EXPECT_FALSE(job.claim);
        EXPECT_EQ(head.bookmarkID, job.bookmarkID);
        EXPECT_EQ(head.currentRequestID, job.requestID);
        EXPECT_EQ(head.generation, 1);
        EXPECT_FALSE(head.cancelled);
        EXPECT_EQ(session->articleTitles().at(job.bookmarkID), title);
        EXPECT_EQ(session->requestState(job.bookmarkID), expected[i].requestState);
        // A completed job no longer has an input, so the checks further down would fail on it. Its
        // head names the job's own request as the last result, whereas the heads of the other two
        // have none.
        if (job.state == CompanionJobState::completed) {
            EXPECT_FALSE(job.input) << "the completed job's input is removed";
            EXPECT_EQ(head.lastResultID, job.requestID);
            continue;
        }
        EXPECT_FALSE(head.lastResultID);
        ASSERT_TRUE(job.input);
        EXPECT_EQ(job.input->title, title);
        EXPECT_EQ(job.input->text, QStringLiteral("架空の表示確認用の記事です。"));
        EXPECT_FALSE(job.input->deviceContext);
        EXPECT_FALSE(job.input->targetMacID);
        EXPECT_FALSE(job.input->ownerGeneration);
        EXPECT_FALSE(job.input->profile);
        EXPECT_FALSE(job.input->language);
    }
    ASSERT_EQ(page.results.size(), 1u);
    const CompanionResult& result = page.results.front();
    // The single result belongs to the second job, the completed one, and is tied to it by both
    // request id and fingerprint.
    EXPECT_EQ(result.requestID, page.jobs[1].requestID);
    EXPECT_EQ(result.fingerprint, QStringLiteral("synthetic-1"));
    EXPECT_EQ(result.text,
              QStringLiteral("庭の木陰を生かし、日差しの強い場所には鉢植えを配置する工夫を紹介しています。"));
    EXPECT_EQ(result.modelRevision, QStringLiteral("preview"));
    EXPECT_EQ(result.promptRevision, QStringLiteral("preview"));
    EXPECT_EQ(result.completedAt, clock.now());
    EXPECT_FALSE(result.clientDeviceID);
    EXPECT_FALSE(result.kind);
}

TEST_F(CompanionSessionPreviewTest, TheFixtureLeavesEveryOtherSessionAlone)
{
    const auto session = primary();
    // The counters are attached before the call, so even an assignment that left the values equal
    // would be noticed if it sent a signal.
    const int* cacheChanges = countSignal(*session, &CompanionSession::cacheChanged);
    const int* titleChanges = countSignal(*session, &CompanionSession::articleTitlesChanged);
    session->loadPreviewFixture(false);
    EXPECT_EQ(session->cache(), CompanionCachedPage::empty());
    EXPECT_EQ(session->messageKey(), "companion.connecting");
    EXPECT_FALSE(session->lastSync());
    EXPECT_TRUE(session->worker().isPaused());
    // Neither count can be negative, so a sum of 0 means that both signals stayed silent.
    EXPECT_EQ(*cacheChanges + *titleChanges, 0);
}

}  // namespace
}  // namespace pellora::test
