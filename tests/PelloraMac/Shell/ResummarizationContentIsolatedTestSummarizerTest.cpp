/*
 * Feeds the summarizer pairs of title and text and checks that it accepts a single combination and
 * names the first mismatch in the others. The expected values come from the seed data and the
 * extractor, so the test follows them when they change. The accepted input must give a fixed
 * summary.
 */
#include "PelloraMac/Shell/ResummarizationContentIsolatedTestSummarizer.h"

#include "PelloraKit/SeedData/SeedData.h"
#include "PelloraMac/Shell/IsolatedResummarizationExtractor.h"
#include "PelloraMac/Shell/IsolatedResummarizationTestError.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/ThrownError.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using Case = IsolatedResummarizationTestError::Case;

TEST(ResummarizationContentIsolatedTestSummarizerTest, OnlyTheSeededTitleWithTheExtractorsTextIsSummarised)
{
    const QString text = IsolatedResummarizationExtractor::sourceText();
    struct Input {
        const char* name;
        QString title;
        QString text;
        std::optional<Case> error;
    };
    // The title is checked before the text: with both wrong, the error is unexpectedTitle. The
    // text must match in full, as one character less is already refused.
    const std::vector<Input> inputs = {
        {"the fetched title", IsolatedResummarizationExtractor::title, text, Case::unexpectedTitle},
        {"the seeded title, other text", SeedData::summaryBookmarkTitle, text.chopped(1), Case::unexpectedSourceText},
        {"neither", QStringLiteral("x"), QStringLiteral("y"), Case::unexpectedTitle},
        {"the seeded title and the extractor's text", SeedData::summaryBookmarkTitle, text, std::nullopt},
    };
    ResummarizationContentIsolatedTestSummarizer summarizer;
    for (const Input& input : inputs) {
        SCOPED_TRACE(input.name);
        // Wrapping the call lets the same code serve both outcomes: thrownError() runs it to catch
        // the error, and the accepted case runs it for its result.
        const auto summarize
            = [&] { return test::awaitTask(summarizer.summarize(input.title, input.text, {}, {}, {})); };
        if (input.error) {
            EXPECT_EQ(test::thrownError<IsolatedResummarizationTestError>(summarize,
                                                                          &IsolatedResummarizationTestError::errorCase),
                      input.error);
        } else {
            const SummaryResult result = summarize();
            EXPECT_EQ(result.tldr, QStringLiteral("再要約後のテスト要約"));
            EXPECT_EQ(result.category, QStringLiteral("その他"));
            EXPECT_EQ(result.tags, QStringList{QStringLiteral("更新タグ")});
        }
    }
}

}  // namespace
}  // namespace pellora
