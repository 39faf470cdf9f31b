// The share sheet's status line, close button, celebration timing and dismissal rules.
#include "PelloraShareCore/ShareSupport/ShareSaveCelebrationPolicy.h"
#include "PelloraShareCore/ShareSupport/ShareSheetChromePresentation.h"
#include "PelloraShareCore/ShareSupport/ShareSheetDismissPolicy.h"
#include "PelloraShareCore/ShareSupport/ShareStatusPresentation.h"
#include "ShareLocaleFixture.h"
#include "tests/support/InboxTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace pellora::test {
namespace {

TEST(ShareStatusPresentationTest, Phases)
{
    FixedShareLocale english;
    using Phase = ShareStatusPresentation::Phase;
    const struct {
        Phase phase;
        const char* name;
        bool progress;
        std::optional<QString> symbol;
    } cases[] = {
        {Phase::preparing, "preparing", true, std::nullopt},
        {Phase::saved, "saved", false, "checkmark"},
        {Phase::returnedToUnread, "returnedToUnread", false, "checkmark"},
    };
    for (const auto& c : cases) {
        const ShareStatusPresentation status(c.phase);
        // The phase name forms the catalog key, so saved looks up share.status.saved.title and
        // share.status.saved.accessibility.
        const QByteArray prefix = QByteArray("share.status.") + c.name;
        EXPECT_EQ(status.title, shareText(prefix + ".title"));
        EXPECT_EQ(status.accessibilityLabel, shareText(prefix + ".accessibility"));
        // Two lookups of a missing key could agree with each other, so the title must also differ
        // from the key itself.
        EXPECT_NE(status.title, QString::fromLatin1(prefix + ".title"));  // the catalog has it
        EXPECT_EQ(status.showsProgress, c.progress);
        EXPECT_EQ(status.symbolName, c.symbol);
    }
}

TEST(ShareSheetChromePresentationTest, BusyDisablesClose)
{
    FixedShareLocale english;
    EXPECT_EQ(ShareSheetChromePresentation(false).isCloseEnabled, true);
    EXPECT_EQ(ShareSheetChromePresentation(false).closeHint, shareText("share.chrome.close"));
    EXPECT_EQ(ShareSheetChromePresentation(true).isCloseEnabled, false);
    EXPECT_EQ(ShareSheetChromePresentation(true).closeHint, shareText("share.chrome.closeDisabled"));
    // Dismissal has to follow the close button: the flag value that disables the button also
    // forbids dismissing the sheet.
    EXPECT_TRUE(ShareSheetDismissPolicy::allowsDismissal(false));
    EXPECT_FALSE(ShareSheetDismissPolicy::allowsDismissal(true));
}

TEST(ShareSaveCelebrationPolicyTest, DisplayedPhase)
{
    using Displayed = ShareSaveCelebrationPolicy::DisplayedPhase;
    const Date start(1000);
    const BookmarkDraft draft = inboxDraft(QStringLiteral("https://example.com/"));
    const ShareFlowState saved = ShareFlowState::saved(ShareSaveOutcome::created);
    // A saved state is held back as preparing until 0.7 s after its start: 0.69 still shows
    // preparing and 0.7 shows saved, so the bound is inclusive. With no start there is nothing to
    // wait for and saved appears at once. The hold does not apply to a failure, which shows at 0
    // s, and a save still running stays at preparing even after 5 s.
    const struct {
        ShareFlowState state;
        std::optional<Date> since;
        double elapsed;
        Displayed displayed;
    } cases[] = {
        {ShareFlowState::loading(), std::nullopt, 0, Displayed::preparing},
        {ShareFlowState::ready(draft), start, 5, Displayed::ready},
        {ShareFlowState::saving(draft), start, 5, Displayed::preparing},
        {ShareFlowState::recoverableFailure(draft, "x"), start, 0, Displayed::failed},
        {saved, std::nullopt, 0, Displayed::saved},
        {saved, start, 0.69, Displayed::preparing},
        {saved, start, 0.7, Displayed::saved},
        {saved, start, 3, Displayed::saved},
        {saved, start, -5, Displayed::preparing},  // a start ahead of now counts as no time elapsed
        {ShareFlowState::saved(ShareSaveOutcome::returnedToUnread), start, 0.7, Displayed::saved},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShareSaveCelebrationPolicy::displayedPhase(c.state, c.since, start.addingSeconds(c.elapsed)),
                  c.displayed)
            << int(c.state.kind()) << " after " << c.elapsed;
}

TEST(ShareSaveCelebrationPolicyTest, RemainingPreparingDuration)
{
    // The remainder is 0.7 s less the time elapsed, so 0.5 s in leaves 0.2. A start 3 s ahead of
    // now leaves the full 0.7, not 3.7, which matches displayedPhase counting such a start as no
    // time elapsed.
    const Date start(1000);
    EXPECT_NEAR(ShareSaveCelebrationPolicy::remainingPreparingDuration(start, start).count(), 0.7, 1e-12);
    EXPECT_NEAR(ShareSaveCelebrationPolicy::remainingPreparingDuration(start, start.addingSeconds(0.5)).count(), 0.2,
                1e-9);
    // Zero is compared exactly, because displayedPhase switches to saved at this same moment and a
    // tiny positive rest would disagree with it.
    EXPECT_EQ(ShareSaveCelebrationPolicy::remainingPreparingDuration(start, start.addingSeconds(0.7)).count(), 0);
    EXPECT_NEAR(ShareSaveCelebrationPolicy::remainingPreparingDuration(start, start.addingSeconds(-3)).count(), 0.7,
                1e-12);
}

TEST(ShareSheetDismissPolicyTest, ShouldDismiss)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Reaching one limit is enough: 80 for the distance or 160 for the predicted value, both
    // inclusive, while 79.9 with 159.9 misses both. A comparison with NaN is false, so a NaN
    // neither dismisses by itself nor stops the other value from doing so.
    const struct {
        double distance;
        double predicted;
        bool dismisses;
    } cases[] = {
        {79.9, 159.9, false}, {80, 0, true}, {0, 160, true}, {nan, nan, false}, {nan, 200, true}, {100, nan, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShareSheetDismissPolicy::shouldDismiss(c.distance, c.predicted), c.dismisses)
            << c.distance << " " << c.predicted;
    // count() gives the bare number in the constant's own unit, so changing the unit of either
    // delay changes the number expected here even if the time stays the same.
    EXPECT_EQ(ShareSheetDismissPolicy::shortDismissDelay.count(), 800);
    EXPECT_EQ(ShareSheetDismissPolicy::longDismissDelay.count(), 8);
}

}  // namespace
}  // namespace pellora::test
