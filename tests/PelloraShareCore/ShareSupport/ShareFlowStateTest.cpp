/*
 * Pins how ShareFlowState compares and which states count as saved. A check that expects a
 * difference varies either the case or one payload and keeps the rest the same, so a failure
 * points at the part the comparison skipped. The last checks cover the mapping from a draft's save
 * outcome to the share sheet's own outcome.
 */
#include "PelloraShareCore/ShareSupport/ShareFlowState.h"

#include "tests/support/InboxTestSupport.h"

#include <gtest/gtest.h>

namespace pellora::test {
namespace {

TEST(ShareFlowStateTest, EqualityComparesCaseAndEveryPayload)
{
    const BookmarkDraft draft = inboxDraft(QStringLiteral("https://example.com/"));
    BookmarkDraft withCapture = draft;
    withCapture.capture
        = SharedPageCapture(QStringLiteral("https://example.com/"), std::nullopt, QStringLiteral("Captured"),
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {});
    using S = ShareFlowState;
    EXPECT_EQ(S::loading(), S::loading());
    EXPECT_EQ(S::ready(draft), S::ready(draft));
    EXPECT_NE(S::ready(draft), S::ready(withCapture));
    EXPECT_NE(S::ready(draft), S::saving(draft));
    EXPECT_NE(S::saved(ShareSaveOutcome::created), S::saved(ShareSaveOutcome::returnedToUnread));
    EXPECT_NE(S::recoverableFailure(draft, "a"), S::recoverableFailure(draft, "b"));
    // U+00E9 is one unit and e plus U+0301 is two, so plain QString equality would call them
    // different; the messages have to be compared by canonical equivalence.
    EXPECT_EQ(S::recoverableFailure(draft, QStringLiteral("caf\u00e9")),
              S::recoverableFailure(draft, QStringLiteral("cafe\u0301")));  // text, not code units

    EXPECT_FALSE(S::loading().isSaved());
    EXPECT_FALSE(S::recoverableFailure(draft, "a").isSaved());
    EXPECT_TRUE(S::saved(ShareSaveOutcome::created).isSaved());
    EXPECT_TRUE(S::saved(ShareSaveOutcome::returnedToUnread).isSaved());

    EXPECT_EQ(shareSaveOutcome(BookmarkDraftSaveOutcome::Kind::created), ShareSaveOutcome::created);
    EXPECT_EQ(shareSaveOutcome(BookmarkDraftSaveOutcome::Kind::returnedToUnread), ShareSaveOutcome::returnedToUnread);
}

}  // namespace
}  // namespace pellora::test
