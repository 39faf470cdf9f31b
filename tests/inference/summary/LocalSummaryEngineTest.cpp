/*
 * Exercises a summary engine held through a pointer to its abstract interface, the way a caller
 * would hold it. A small engine in memory derives its answers straight from the arguments, so the
 * expected values can be read off the calls. The tests run its coroutines with blockingWait, and
 * an exception thrown inside a coroutine comes out of that call in the test body. One test follows
 * load, summary and unload; the other follows a stop request and a refused text.
 */
#include "inference/summary/LocalSummaryEngine.h"

#include "inference/summary/LocalSummaryFailure.h"
#include "platform/foundation/BlockingWait.h"
#include "platform/foundation/Cancellation.h"

#include <gtest/gtest.h>
#include <memory>

using namespace pellora;
using namespace Qt::Literals::StringLiterals;

namespace {

// The least engine a caller can be written against: one fixed answer, progress and cancellation as
// the interface describes them.
class FixedAnswerEngine final : public LocalSummaryEngine {
public:
    QCoro::Task<void> load(std::stop_token stop) override
    {
        checkCancellation(stop);
        loaded_ = true;
        co_return;
    }
    QCoro::Task<QString> summarize(QString, QString text, SummaryLanguage, Progress progress,
                                   std::stop_token stop) override
    {
        checkCancellation(stop);
        // Whitespace counts as empty, so a text of two spaces is refused before any progress is
        // reported.
        if (text.trimmed().isEmpty())
            throw LocalSummaryFailure(LocalSummaryFailure::Case::emptyInput);
        // The tests pass {} as progress, so the callback is checked before it is called.
        if (progress)
            progress(int(text.size()));
        co_return text;
    }
    QCoro::Task<StructuredSummary> summarizeStructured(StructuredSummaryRequest request, Progress progress,
                                                       std::stop_token stop) override
    {
        checkCancellation(stop);
        if (progress)
            progress(7);
        // front() needs at least one category in the request; classification() supplies one,
        // "Science", which becomes the answer's category.
        co_return StructuredSummary{.tldr = std::nullopt,
                                    .category = request.categories.front(),
                                    .tags = {{.name = u"Tag"_s, .aliases = {}}},
                                    .usedCategoryFallback = false};
    }
    QCoro::Task<void> unload() override
    {
        loaded_ = false;
        co_return;
    }

private:
    bool loaded_ = false;
};

StructuredSummaryRequest classification()
{
    return {.title = u"T"_s,
            .text = u"Text"_s,
            .task = StructuredSummaryRequest::Task::classification(),
            .summaryLanguage = SummaryLanguage::english,
            .tagLanguage = SummaryLanguage::english,
            .categories = {u"Science"_s},
            .fallbackCategory = std::nullopt};
}

}  // namespace

TEST(LocalSummaryEngineTest, CallersHoldEnginesThroughTheInterface)
{
    const std::shared_ptr<LocalSummaryEngine> engine = std::make_shared<FixedAnswerEngine>();
    blockingWait(engine->load({}));
    int reported = 0;
    const StructuredSummary answer
        = blockingWait(engine->summarizeStructured(classification(), [&](int count) { reported = count; }, {}));
    EXPECT_EQ(answer.category, u"Science"_s);
    EXPECT_EQ(reported, 7);
    EXPECT_EQ(blockingWait(engine->summarize(u"T"_s, u"Body"_s, SummaryLanguage::english, {}, {})), u"Body"_s);
    blockingWait(engine->unload());
}

TEST(LocalSummaryEngineTest, FailuresAndCancellationReachTheCaller)
{
    const std::shared_ptr<LocalSummaryEngine> engine = std::make_shared<FixedAnswerEngine>();
    std::stop_source stopped;
    stopped.request_stop();
    // The stop is requested before the call, so the engine's opening check throws and no answer is
    // built.
    EXPECT_THROW(blockingWait(engine->summarizeStructured(classification(), {}, stopped.get_token())),
                 CancellationError);
    try {
        blockingWait(engine->summarize(u"T"_s, u"  "_s, SummaryLanguage::english, {}, {}));
        // Reached only when the call returns normally; without this line a missing exception would
        // go unnoticed.
        ADD_FAILURE() << "an empty text was summarised";
    } catch (const LocalSummaryFailure& failure) {
        EXPECT_EQ(failure.errorCase(), LocalSummaryFailure::Case::emptyInput);
    }
}
