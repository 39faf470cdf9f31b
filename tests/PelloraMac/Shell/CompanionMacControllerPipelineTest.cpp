/*
 * Checks how a primary Mac controller turns the caches of its phone sessions into one pipeline
 * snapshot. A test registers phones with the fixture's connector, runs one round so that their
 * sessions exist, puts a cached page into each session and then reads pipelineSnapshot(), which
 * takes its rows from those caches. The pages have to be set after the round, because the sessions
 * that hold them come from it. Two smaller tests ask about failure ownership and titles directly,
 * and a disabled one times the read.
 */
#include "tests/fixtures/PelloraMac/CompanionMacControllerFixture.h"

#include "tests/fixtures/PelloraKit/CompanionStoreFixtures.h"

#include <chrono>
#include <cstdio>

namespace pellora::test {
namespace {

// Builds a readable, repeatable id: numbered(10, 3) gives 10000003-0000-4000-8000-000000000003.
// The prefix has to stay within two digits, since a third would stretch the first group beyond the
// eight digits of a UUID and leave no id to dereference.
QUuid numbered(int prefix, int n)
{
    return *Uuid::parse(QStringLiteral("%1%2-0000-4000-8000-%3")
                            .arg(prefix, 2, 10, QLatin1Char('0'))
                            .arg(n, 6, 10, QLatin1Char('0'))
                            .arg(n, 12, 10, QLatin1Char('0')));
}

class CompanionMacControllerPipelineTest : public ControllerFixture {
public:
    // The primary with one phone session per id, their identities from the registration.
    std::shared_ptr<CompanionMacController> withPhones(const std::vector<QUuid>& phones)
    {
        // Clients go into the connector before the controller exists, and the round below then
        // turns each into a phone session.
        for (const QUuid& id : phones)
            connector->clients.push_back(registered(id));
        const auto made = controller();
        round(made->session());
        EXPECT_EQ(made->session().macClientSessions().size(), phones.size());
        spinTurns(10);
        return made;
    }
    // `count` completed requests on one phone, completed at base + i seconds.
    static CompanionCachedPage completedPage(int prefix, int count, double base)
    {
        CompanionCachedPage page;
        for (int i = 0; i < count; ++i) {
            const QUuid bookmark = numbered(prefix, i);
            // The offset of 50 keeps request ids apart from bookmark ids, as long as no caller
            // uses two prefixes that are 50 apart.
            const QUuid request = numbered(prefix + 50, i);
            page.jobs.push_back(jobFor(bookmark, request, fingerprintA, CompanionJobState::completed));
            page.heads.push_back(headFor(bookmark, request, request));
            // Head and result both name this request and the result repeats the job's fingerprint,
            // which is what lets the job count as completed.
            page.results.push_back(resultFor(request, fingerprintA, QStringLiteral("S"), Date(base + i)));
        }
        return page;
    }
};

TEST_F(CompanionMacControllerPipelineTest, APrimaryWithoutPhonesHasAnEmptyPipeline)
{
    const auto made = controller();
    EXPECT_TRUE(made->pipelineSnapshot().isEmpty());
}

TEST_F(CompanionMacControllerPipelineTest, TheMergeKeepsTheFiveNewestCompletedAcrossPhones)
{
    const auto made = withPhones({phoneD, phoneE});
    const auto& phones = made->session().macClientSessions();
    phones[0]->setCache(completedPage(10, 3, 1000));    // 1000..1002
    phones[1]->setCache(completedPage(20, 3, 1001.5));  // 1001.5..1003.5

    const CompanionPipelineSnapshot snapshot = made->pipelineSnapshot();
    ASSERT_EQ(snapshot.completed.size(), 5);
    std::vector<std::optional<QUuid>> devices;
    for (const auto& item : snapshot.completed)
        devices.push_back(item.clientDeviceID);
    // By time the six are 1003.5 E, 1002.5 E, 1002 D, 1001.5 E, 1001 D and 1000 D; the limit of
    // five drops the last.
    EXPECT_EQ(devices, (std::vector<std::optional<QUuid>>{phoneE, phoneE, phoneD, phoneE, phoneD}));
    EXPECT_EQ(snapshot.completed.back().completedAt, Date(1001));
    ASSERT_TRUE(snapshot.completed[0].clientDisplayName);
    EXPECT_TRUE(snapshot.completed[0].clientDisplayName->endsWith(QStringLiteral(" · ")
                                                                  + phones[1]->clientIdentity()->shortID()));
}

TEST_F(CompanionMacControllerPipelineTest, FailuresBelongToAPhoneOnlyByTheirRecord)
{
    const CompanionClientIdentity d{phoneD, QStringLiteral("Phone D")};
    const auto record = [](std::optional<QUuid> device) {
        CompanionFailureRecord made;
        made.requestID = requestA;
        made.clientDeviceID = device;
        return std::pair<const QUuid, CompanionFailureRecord>(requestA, made);
    };
    // Both sides have to name a phone and the phones have to match. The last case shows why
    // comparing two optionals is not enough: two empty ones are equal in C++, yet no phone owns
    // that failure.
    const struct {
        const char* name;
        std::optional<QUuid> recordDevice;
        std::optional<CompanionClientIdentity> identity;
        bool belongs;
    } cases[] = {
        {"same phone", phoneD, d, true},
        {"another phone", phoneE, d, false},
        {"no phone on the record", std::nullopt, d, false},
        {"a session without identity", phoneD, std::nullopt, false},
        {"neither", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CompanionMacController::failureBelongs(record(c.recordDevice), c.identity), c.belongs);
    }
}

TEST_F(CompanionMacControllerPipelineTest, TitlesOfTheWorkerShowOnlyOutsidePhoneSnapshots)
{
    const auto made = withPhones({phoneD});
    CompanionSession& phone = *made->session().macClientSessions()[0];
    EXPECT_EQ(made->pipelineTitle(bookmarkA, phone, true), std::nullopt);
    EXPECT_EQ(made->pipelineTitle(bookmarkA, made->session(), false), std::nullopt);
}

// Not a test: the time of one read over three phones with 200 jobs each. Run with
// --gtest_also_run_disabled_tests --gtest_filter='*PipelineBenchmark*'.
TEST_F(CompanionMacControllerPipelineTest, DISABLED_PipelineBenchmark)
{
    const auto made = withPhones({phoneD, phoneE, phoneF});
    int prefix = 10;
    for (const auto& phone : made->session().macClientSessions()) {
        CompanionCachedPage page = completedPage(prefix, 100, 1000);
        for (int i = 0; i < 100; ++i) {
            // For prefixes 10 to 12 the four id ranges start at 10, 60, 30 and 80, so neither the
            // two halves of a page nor the three phones share an id.
            const QUuid bookmark = numbered(prefix + 20, i);
            const QUuid request = numbered(prefix + 70, i);
            page.jobs.push_back(jobFor(bookmark, request));
            page.heads.push_back(headFor(bookmark, request));
        }
        phone->setCache(std::move(page));
        prefix += 1;
    }
    constexpr int reads = 200;
    std::size_t rows = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < reads; ++i) {
        const CompanionPipelineSnapshot snapshot = made->pipelineSnapshot();
        // Summing the rows makes use of each snapshot, so the reads cannot be optimised away, and
        // gives the row figure printed at the end.
        rows += snapshot.queued.size() + snapshot.completed.size();
    }
    const double micros
        = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count() / reads;
    std::printf("pipelineSnapshot, 3 phones x 200 jobs: %.1f us per read (%zu rows per read)\n", micros, rows / reads);
    EXPECT_GT(rows, 0u);
}

}  // namespace
}  // namespace pellora::test
