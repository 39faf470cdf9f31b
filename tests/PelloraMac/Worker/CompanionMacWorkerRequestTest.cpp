/*
 * Checks two pure steps of the Mac worker without running a job: which cached job a pass picks,
 * and how a phone's input becomes a summary request. Job choice goes through the static chooseJob,
 * fed with a page of jobs and heads and a fixed time, so those cases need no worker. The request
 * tests call makeSummaryRequest on the fixture's worker with an input cut to the case and, in
 * some, a control record. They pin where the tag language, the categories and the task come from,
 * and which input is refused with an exception.
 */
#include "tests/fixtures/PelloraMac/CompanionWorkerFixture.h"

namespace pellora::test {
namespace {

// --- Job choice ---

struct ChoiceCase {
    const char* name;
    std::vector<CompanionJob> jobs;
    std::vector<CompanionHead> heads;
    // Absent when no job on the page may be taken.
    std::optional<QUuid> chosen;
};

// GoogleTest finds this overload by argument type and prints the case name in failure messages,
// where it would otherwise dump the raw bytes of the struct.
void PrintTo(const ChoiceCase& c, std::ostream* out)
{
    *out << c.name;
}

// Job dates in the cases are offsets from this value, so no result depends on the real clock. A
// double of this size still resolves steps far below a millisecond, which the 0.001 second expiry
// margin below needs.
constexpr double passTime = 731290100;

// Takes a job from jobFor and overwrites both dates. Without an explicit expiry the job ends one
// lifetime after createdAt, so the cases that expect such a job need a lifetime longer than their
// offset, at most 20 seconds.
CompanionJob jobAt(const QUuid& request, const QUuid& bookmark, double createdAt,
                   CompanionJobState state = CompanionJobState::queued, std::optional<double> expiresAt = std::nullopt)
{
    CompanionJob job = jobFor(bookmark, request, fingerprintA, state);
    job.createdAt = Date(createdAt);
    job.expiresAt = Date(expiresAt.value_or(createdAt + CompanionJob::lifetime));
    return job;
}

class CompanionMacWorkerJobChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(CompanionMacWorkerJobChoiceTest, TakesTheOldestEligibleJob)
{
    const ChoiceCase& param = GetParam();
    const auto chosen = CompanionMacWorker::chooseJob(pageOf(param.jobs, param.heads), Date(passTime));
    // A missing job is mapped to an empty optional, so one comparison covers both a wrong choice
    // and a choice where none was allowed.
    EXPECT_EQ(chosen ? std::optional<QUuid>(chosen->requestID) : std::nullopt, param.chosen);
}

// A job needs an uncancelled head that carries both its bookmark and its request: in NoHead the
// head names request A but under bookmark B, so nothing is chosen. Expiry is exclusive. In
// ExpiryAtThePassTimeIsOver job A is older, created 20 seconds before the pass, but expires
// exactly at the pass time and drops out; B, created 10 seconds before and expiring 0.001 seconds
// after, wins. On equal creation times the first job on the page wins, which is B although A's
// head is listed first.
INSTANTIATE_TEST_SUITE_P(
    Pages, CompanionMacWorkerJobChoiceTest,
    ::testing::Values(
        ChoiceCase{"EqualCreatedAtKeepsCacheOrder",
                   {jobAt(requestB, bookmarkB, passTime - 10), jobAt(requestA, bookmarkA, passTime - 10)},
                   {headFor(bookmarkA, requestA), headFor(bookmarkB, requestB)},
                   requestB},
        ChoiceCase{"OldestFirstWhateverTheCacheOrder",
                   {jobAt(requestB, bookmarkB, passTime - 10), jobAt(requestA, bookmarkA, passTime - 20)},
                   {headFor(bookmarkA, requestA), headFor(bookmarkB, requestB)},
                   requestA},
        ChoiceCase{"RunningJobIsEligible",
                   {jobAt(requestA, bookmarkA, passTime - 10, CompanionJobState::running)},
                   {headFor(bookmarkA, requestA)},
                   requestA},
        ChoiceCase{"ExpiryAtThePassTimeIsOver",
                   {jobAt(requestA, bookmarkA, passTime - 20, CompanionJobState::queued, passTime),
                    jobAt(requestB, bookmarkB, passTime - 10, CompanionJobState::queued, passTime + 0.001)},
                   {headFor(bookmarkA, requestA), headFor(bookmarkB, requestB)},
                   requestB},
        ChoiceCase{"CancelledHeadThenLiveMatchingHeadKeepsTheJob",
                   {jobAt(requestA, bookmarkA, passTime - 10)},
                   {headFor(bookmarkA, requestA, std::nullopt, true), headFor(bookmarkA, requestA)},
                   requestA},
        ChoiceCase{"CancelledHeadOnly",
                   {jobAt(requestA, bookmarkA, passTime - 10)},
                   {headFor(bookmarkA, requestA, std::nullopt, true)},
                   std::nullopt},
        ChoiceCase{"HeadMovedToANewerRequest",
                   {jobAt(requestA, bookmarkA, passTime - 10)},
                   {headFor(bookmarkA, requestB)},
                   std::nullopt},
        ChoiceCase{"NoHead", {jobAt(requestA, bookmarkA, passTime - 10)}, {headFor(bookmarkB, requestA)}, std::nullopt},
        ChoiceCase{"FinishedStatesSkipped",
                   {jobAt(requestA, bookmarkA, passTime - 50, CompanionJobState::completed),
                    jobAt(requestB, bookmarkB, passTime - 40, CompanionJobState::failed),
                    jobAt(requestC, bookmarkC, passTime - 30, CompanionJobState::cancelled),
                    jobAt(requestR, bookmarkR, passTime - 20, CompanionJobState::expired)},
                   {headFor(bookmarkA, requestA), headFor(bookmarkB, requestB), headFor(bookmarkC, requestC),
                    headFor(bookmarkR, requestR)},
                   std::nullopt}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

// --- The summary request ---

class CompanionMacWorkerRequestTest : public WorkerFixture {
public:
    // Dereferences the job's optional input, so phoneJob has to supply one. The copy can be
    // changed freely by a test.
    CompanionInput input(std::optional<QString> language = std::nullopt)
    {
        CompanionInput made = *phoneJob().input;
        made.language = std::move(language);
        return made;
    }
    // Passing no language gives a control that exists but names none, which is a different case
    // from having no control at all.
    static CompanionControl controlSpeaking(std::optional<QString> language)
    {
        CompanionControl control = phoneControl(phoneD);
        control.language = std::move(language);
        return control;
    }
};

// One row of language sources: what the input says, what the control says, and the tag language
// that must result.
struct LanguageCase {
    const char* name;
    std::optional<QString> inputLanguage;
    std::optional<std::optional<QString>> controlLanguage;  // outer absent: no control
    std::optional<SummaryLanguage> tagLanguage;             // absent: the worker's own setting
};

void PrintTo(const LanguageCase& c, std::ostream* out)
{
    *out << c.name;
}

// The base is already a test fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second testing::Test base.
class CompanionMacWorkerTagLanguageTest : public CompanionMacWorkerRequestTest,
                                          public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(CompanionMacWorkerTagLanguageTest, PhoneLanguageSetsOnlyTheTags)
{
    const LanguageCase& param = GetParam();
    // None of the rows expects this language by name, so a tag language equal to it shows that the
    // worker fell back to its own setting.
    worker->setSummaryLanguage(SummaryLanguage::traditionalChinese);
    std::optional<CompanionControl> control;
    // The outer optional decides whether a control is passed, the inner one whether that control
    // names a language.
    if (param.controlLanguage)
        control = controlSpeaking(*param.controlLanguage);
    const auto made = worker->makeSummaryRequest(input(param.inputLanguage), control);
    EXPECT_EQ(made.request.tagLanguage, param.tagLanguage.value_or(SummaryLanguage::traditionalChinese));
    // The language of the summary itself stays at the setting in each row, even where the phone
    // asks for Korean tags.
    EXPECT_EQ(made.request.summaryLanguage, SummaryLanguage::traditionalChinese);
}

// The input's language is looked at first, and once present it decides alone: "fr" with a control
// of "ja" gives the setting, not Japanese. The control counts only when the input has no language.
// Codes match by exact case, so "KO" is as unknown as "fr".
INSTANTIATE_TEST_SUITE_P(
    Languages, CompanionMacWorkerTagLanguageTest,
    ::testing::Values(
        LanguageCase{"InputWins", QStringLiteral("ko"), QStringLiteral("ja"), SummaryLanguage::korean},
        LanguageCase{"UnknownInputFallsToTheSetting", QStringLiteral("fr"), QStringLiteral("ja"), std::nullopt},
        LanguageCase{"UpperCaseInputIsUnknown", QStringLiteral("KO"), QStringLiteral("ja"), std::nullopt},
        LanguageCase{"ControlAutoMeansTheArticle", std::nullopt, QStringLiteral("auto"), SummaryLanguage::article},
        LanguageCase{"ControlWithoutLanguage", std::nullopt, std::optional<QString>(), std::nullopt},
        LanguageCase{"NoControl", std::nullopt, std::nullopt, std::nullopt},
        LanguageCase{"UnknownControlLanguage", std::nullopt, QStringLiteral("de"), std::nullopt}),
    [](const ::testing::TestParamInfo<LanguageCase>& info) { return std::string(info.param.name); });

TEST_F(CompanionMacWorkerRequestTest, OffersThePhonesCategoriesWithOtherAsTheFallback)
{
    CompanionInput made = input();
    // Two categories share a name under different ids. Both must survive in order, since the
    // choices tie each offered name back to its id.
    made.deviceContext->categories = {{newsCategory, QStringLiteral("News")},
                                      {otherCategory, QStringLiteral("Misc")},
                                      {uuid("7C7C7C7C-0000-4000-8000-00000000007C"), QStringLiteral("News")}};
    const auto request = worker->makeSummaryRequest(made, std::nullopt);
    EXPECT_EQ(request.request.categories,
              (std::vector<QString>{QStringLiteral("News"), QStringLiteral("Misc"), QStringLiteral("News")}));
    EXPECT_EQ(request.request.fallbackCategory, QStringLiteral("Misc"));
    ASSERT_EQ(request.choices.size(), 3u);
    EXPECT_EQ(request.choices[1], (CategoryChoice{otherCategory, QStringLiteral("Misc"), QStringLiteral("Misc")}));
    EXPECT_EQ(request.request.title, made.title);
    EXPECT_EQ(request.request.text, made.text);

    // With the entry for otherCategory gone there is no fallback. It is recognised by its id, as
    // its name here is "Misc".
    made.deviceContext->categories.erase(made.deviceContext->categories.begin() + 1);
    EXPECT_EQ(worker->makeSummaryRequest(made, std::nullopt).request.fallbackCategory, std::nullopt);
}

TEST_F(CompanionMacWorkerRequestTest, NoValidDeviceContextMeansNoCategories)
{
    CompanionInput without = input();
    without.deviceContext.reset();
    CompanionInput empty = input();
    empty.deviceContext->categories.clear();
    CompanionInput repeated = input();
    // The same id twice makes the context invalid even though the names differ, whereas the same
    // name under two ids is accepted in the test above.
    repeated.deviceContext->categories
        = {{newsCategory, QStringLiteral("News")}, {newsCategory, QStringLiteral("World")}};
    // The control's own context never stands in.
    CompanionControl control = phoneControl(phoneD);
    control.deviceContext = categoriesOf(phoneD);
    for (const CompanionInput& bad : {without, empty, repeated})
        EXPECT_THROW(worker->makeSummaryRequest(bad, control), CompanionWorkerDiagnostics::NoCategoriesAvailable);
}

TEST_F(CompanionMacWorkerRequestTest, ProfileChoosesTheTask)
{
    // Profiles match exactly: "ConciseBulletin" with a capital C is unknown and gets the same task
    // as a missing profile, the plain summary.
    const std::vector<std::pair<std::optional<QString>, StructuredSummaryRequest::Task>> cases{
        {QStringLiteral("standardArticle"), StructuredSummaryRequest::Task::summary(false)},
        {QStringLiteral("conciseBulletin"), StructuredSummaryRequest::Task::classification()},
        {QStringLiteral("incompleteBlurb"), StructuredSummaryRequest::Task::summary(true)},
        {std::nullopt, StructuredSummaryRequest::Task::summary(false)},
        {QStringLiteral("ConciseBulletin"), StructuredSummaryRequest::Task::summary(false)},
    };
    for (const auto& [profile, task] : cases) {
        CompanionInput made = input();
        made.profile = profile;
        EXPECT_EQ(worker->makeSummaryRequest(made, std::nullopt).request.task, task)
            << profile.value_or(QStringLiteral("none")).toStdString();
    }
}

}  // namespace
}  // namespace pellora::test
