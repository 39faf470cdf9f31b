/*
 * Tests the rows that present one pipeline item, along with the title and elapsed-time pieces they
 * use. Most tests build an item, hand it to setContent() with its actions and a busy flag, and
 * then read the parts by object name. Visibility is asked relative to the row, so many rows are
 * never put on screen. Expected texts are mostly localisation keys, because the fixture's view
 * returns a key as its own text.
 */
#include "PelloraMac/UI/CompanionPipelineRow.h"

#include "PelloraMac/UI/CompanionArticleTitle.h"
#include "PelloraMac/UI/CompanionRunningRow.h"
#include "tests/fixtures/PelloraMac/CompanionUITestSupport.h"

#include <QLabel>
#include <QPushButton>

namespace pellora::test {
namespace {

using Stage = CompanionPipelineItem::Stage;
using Reason = CompanionFailureRecord::Reason;

// A title of nullopt means not yet known, which differs from an empty one. canCancel starts as
// true, so whether Cancel shows depends on the action given, unless a test clears the flag.
CompanionPipelineItem itemOf(Stage stage, std::optional<QString> title = QStringLiteral("Title"))
{
    CompanionPipelineItem item(requestA, bookmarkA, std::move(title), stage, QStringLiteral("mac.companion.queued"),
                               Date(100));
    item.canCancel = true;
    return item;
}

class CompanionPipelineRowTest : public CompanionViewFixture {
public:
    // The texts a row shows, by object name; empty for a hidden part.
    QString shownText(const CompanionPipelineRow& row, const char* name)
    {
        auto* label = child<QLabel>(&row, name);
        // A visible label without text gives an equal result, since QString treats null and empty
        // as equal in comparisons.
        return label && label->isVisibleTo(&row) ? label->text() : QString();
    }
};

TEST_F(CompanionPipelineRowTest, FailureLinesShowOnlyOnAttentionRows)
{
    const CompanionFailureRecord busy{requestA, Reason::busy, QStringLiteral("Small <Model>"), Date(5), std::nullopt};
    struct Case {
        const char* name;
        Stage stage;
        std::optional<CompanionFailureRecord> failure;
        std::optional<CompanionJobState> jobState;
        std::vector<const char*> reasonGuidanceModel;  // empty: no failure record lines
        bool notRecorded;
    };
    // The record's lines need both the attention stage and a record: the last case has a record
    // but is queued, so it shows none. The "not recorded" line needs attention, a failed job and
    // no record, which is why an expired job shows neither.
    const std::vector<Case> cases = {
        {"recorded",
         Stage::attention,
         busy,
         CompanionJobState::failed,
         {"mac.companion.failure.busy", "mac.companion.failure.waitRetry", "mac.companion.failure.model Small <Model>"},
         false},
        {"failed, not recorded", Stage::attention, std::nullopt, CompanionJobState::failed, {}, true},
        {"expired", Stage::attention, std::nullopt, CompanionJobState::expired, {}, false},
        {"not attention", Stage::queued, busy, CompanionJobState::failed, {}, false},
    };
    for (const Case& c : cases) {
        CompanionPipelineRow row(view);
        CompanionPipelineItem item = itemOf(c.stage);
        item.failure = c.failure;
        if (c.jobState)
            item.job = jobFor(bookmarkA, requestA, fingerprintA, *c.jobState);
        row.setContent(
            item, [] {}, nullptr, false);
        const std::vector<QString> lines
            = {shownText(row, "companion-failure-reason"), shownText(row, "companion-failure-guidance"),
               shownText(row, "companion-failure-model")};
        // Three empty strings to begin with, so a case that lists no texts expects all three lines
        // to be hidden.
        std::vector<QString> expected(3);
        for (std::size_t i = 0; i < c.reasonGuidanceModel.size(); ++i)
            expected[i] = QString::fromUtf8(c.reasonGuidanceModel[i]);
        EXPECT_EQ(lines, expected) << c.name;
        EXPECT_EQ(child(&row, "companion-failure-not-recorded")->isVisibleTo(&row), c.notRecorded) << c.name;
    }
}

TEST_F(CompanionPipelineRowTest, EveryReasonHasItsGuidance)
{
    const std::vector<std::pair<Reason, const char*>> cases = {
        {Reason::invalidOutput, "tryModel"},
        {Reason::generationFailed, "tryModel"},
        {Reason::modelUnavailable, "checkModel"},
        {Reason::emptyInput, "checkSource"},
        {Reason::busy, "waitRetry"},
        {Reason::cloudAccount, "checkAccount"},
        {Reason::cloudQuota, "checkStorage"},
        {Reason::cloudSave, "checkConnection"},
        {Reason::unknown, "unknownGuidance"},
    };
    // A reason added to the enum's list but not to this table fails here, before its guidance can
    // be overlooked.
    ASSERT_EQ(cases.size(), allCases<Reason>.size());
    for (const auto& [reason, guidance] : cases)
        EXPECT_EQ(CompanionPipelineRow::guidanceKey(reason),
                  QStringLiteral("mac.companion.failure.") + QString::fromLatin1(guidance))
            << toRaw(reason).toStdString();
}

TEST_F(CompanionPipelineRowTest, ButtonsFollowTheActionsTheFlagsAndBusy)
{
    struct Case {
        const char* name;
        bool cancel;
        bool canCancel;
        bool retry;
        bool busy;
        bool showsCancel;
        bool showsRetry;
    };
    // Cancel shows when there is both an action and the item's canCancel flag; the second and
    // third cases each lack one of them. Retry follows its action in these cases. Busy hides
    // nothing: it leaves the buttons in place but disabled.
    const std::vector<Case> cases = {
        {.name = "both",
         .cancel = true,
         .canCancel = true,
         .retry = true,
         .busy = false,
         .showsCancel = true,
         .showsRetry = true},
        {.name = "cannot cancel",
         .cancel = true,
         .canCancel = false,
         .retry = false,
         .busy = false,
         .showsCancel = false,
         .showsRetry = false},
        {.name = "no cancel action",
         .cancel = false,
         .canCancel = true,
         .retry = false,
         .busy = false,
         .showsCancel = false,
         .showsRetry = false},
        {.name = "busy",
         .cancel = true,
         .canCancel = true,
         .retry = true,
         .busy = true,
         .showsCancel = true,
         .showsRetry = true},
    };
    for (const Case& c : cases) {
        CompanionPipelineRow row(view);
        CompanionPipelineItem item = itemOf(Stage::attention);
        item.canCancel = c.canCancel;
        int cancels = 0;
        int retries = 0;
        row.setContent(item, c.cancel ? CompanionPipelineRow::Action([&] { ++cancels; }) : nullptr,
                       c.retry ? CompanionPipelineRow::Action([&] { ++retries; }) : nullptr, c.busy);
        auto* cancel = child<QPushButton>(&row, "companion-cancel");
        auto* retry = child<QPushButton>(&row, "companion-retry");
        EXPECT_EQ(cancel->isVisibleTo(&row), c.showsCancel) << c.name;
        EXPECT_EQ(retry->isVisibleTo(&row), c.showsRetry) << c.name;
        EXPECT_EQ(cancel->isEnabled(), !c.busy) << c.name;
        EXPECT_EQ(retry->isEnabled(), !c.busy) << c.name;
        // click() does nothing on a disabled button but still works on a hidden one. In "cannot
        // cancel" the button is hidden yet enabled and an action was passed, so the row itself
        // must hold the action back. Where no action was given, the click must not call an empty
        // function.
        cancel->click();
        retry->click();
        EXPECT_EQ(cancels, c.showsCancel && !c.busy ? 1 : 0) << c.name;
        EXPECT_EQ(retries, c.showsRetry && !c.busy ? 1 : 0) << c.name;
    }
}

// Retry and Cancel sit side by side as one kind of button, of one height; the tone, not a raised
// frame, marks Retry as the main action.
TEST_F(CompanionPipelineRowTest, RetryAndCancelAreOneKindOfButton)
{
    CompanionPipelineRow row(view);
    row.setContent(
        itemOf(Stage::attention), [] {}, [] {}, false);
    // Heights are settled by the layout when the row is shown, so comparing them earlier would
    // prove little.
    row.show();
    const auto* cancel = child<QPushButton>(&row, "companion-cancel");
    const auto* retry = child<QPushButton>(&row, "companion-retry");
    ASSERT_TRUE(cancel->isVisibleTo(&row) && retry->isVisibleTo(&row));
    EXPECT_EQ(retry->isFlat(), cancel->isFlat());
    EXPECT_TRUE(retry->isFlat());
    EXPECT_EQ(retry->height(), cancel->height());
    EXPECT_EQ(retry->font(), cancel->font());
    EXPECT_GT(retry->palette().color(QPalette::ButtonText).alphaF(),
              cancel->palette().color(QPalette::ButtonText).alphaF());
}

TEST_F(CompanionPipelineRowTest, TextsFromOutsideShowAsTyped)
{
    const QString hostile = QStringLiteral("<b>x</b> & <img src=x>");
    view.localized
        = [](const QString& key) { return key == QLatin1String("mac.companion.cancel") ? QStringLiteral("R&D") : key; };
    CompanionPipelineRow row(view);
    CompanionPipelineItem item = itemOf(Stage::queued, hostile);
    item.clientDisplayName = hostile;
    row.setContent(
        item, [] {}, nullptr, false);
    for (const char* name : {"companion-article-title-text", "companion-request-device"}) {
        auto* label = child<QLabel>(&row, name);
        EXPECT_EQ(label->text(), hostile) << name;
        // text() returns the raw string whatever the format, so the check above would pass even if
        // the label rendered the tags. The format has to be checked too.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
    }
    auto* cancel = child<QPushButton>(&row, "companion-cancel");
    // In a button's text a single & marks a shortcut letter and is not drawn, so it is doubled.
    // The accessible name is not read that way and keeps one.
    EXPECT_EQ(cancel->text(), QStringLiteral("R&&D"));
    EXPECT_EQ(cancel->accessibleName(), QStringLiteral("R&D"));
}

TEST_F(CompanionPipelineRowTest, TitlesWhileUnknownAndEmpty)
{
    CompanionArticleTitle title(view);
    // One title widget goes through all the cases in turn, so the loading indicator must also
    // disappear again once a title is known.
    const std::vector<std::pair<std::optional<QString>, QString>> cases = {
        {std::nullopt, QStringLiteral("mac.companion.loadingArticle")},
        {QString(), QStringLiteral("mac.companion.untitled")},
        {QStringLiteral("An article"), QStringLiteral("An article")},
    };
    for (const auto& [given, shown] : cases) {
        title.setTitle(given);
        EXPECT_EQ(title.shownText(), shown);
        EXPECT_EQ(child(&title, "companion-article-title-loading")->isVisibleTo(&title), !given.has_value());
    }
}

TEST_F(CompanionPipelineRowTest, CompletedRowsShowTheirTime)
{
    CompanionPipelineRow row(view);
    CompanionPipelineItem item = itemOf(Stage::completed);
    item.completedAt = Date::fromUnixTime(1772464029);  // 15:07 UTC
    row.setContent(item, nullptr, nullptr, false);
    // The time is 15:07:09, so the seconds are dropped. The expected text needs the view to use
    // UTC and a 12-hour clock, and it has a narrow no-break space before PM, not an ordinary one.
    EXPECT_EQ(shownText(row, "companion-request-status"), QStringLiteral("mac.companion.queued  3:07\u202FPM"));
}

TEST_F(CompanionPipelineRowTest, ElapsedTimeIsMinutesAndSeconds)
{
    // Minutes run on past the hour: 3725 seconds are 62 minutes and 5 seconds. Fractions are cut
    // off, so 59.9 stays 0:59, and a start later than now gives 0:00 instead of a negative time.
    const std::vector<std::pair<double, const char*>> cases
        = {{3725, "62:05"}, {59, "0:59"}, {60, "1:00"}, {59.9, "0:59"}, {-2, "0:00"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(CompanionRunningRow::elapsedText(Date(1000), Date(1000 + seconds)), QString::fromLatin1(text))
            << seconds;
}

TEST_F(CompanionPipelineRowTest, TheRunningRowShowsNoElapsedTimeWhileTheWorkerHasNone)
{
    const std::shared_ptr<CompanionSession> session = primary();
    CompanionRunningRow row(session->worker(), view);
    CompanionPipelineItem item = itemOf(Stage::running);
    item.clientDisplayName = QStringLiteral("Phone");
    row.setContent(
        item, [] {}, false);
    shown(&row);
    // A tick is when the row refreshes its elapsed time, so this checks that ticking does not
    // bring up the hidden parts.
    ticker.fire();
    EXPECT_FALSE(child(&row, "companion-running-elapsed")->isVisibleTo(&row));
    EXPECT_FALSE(child(&row, "companion-running-characters")->isVisibleTo(&row));
    EXPECT_EQ(child(&row, "companion-running-progress")->accessibleName(), QStringLiteral("mac.companion.queued"));
    EXPECT_EQ(child<QLabel>(&row, "companion-request-device")->text(), QStringLiteral("Phone"));
}

TEST_F(CompanionPipelineRowTest, EveryButtonHasAnAccessibleName)
{
    const std::shared_ptr<CompanionSession> session = primary();
    // Neither row is given an item in this test, so the buttons must have their accessible names
    // from construction on.
    CompanionPipelineRow row(view);
    CompanionRunningRow running(session->worker(), view);
    for (const QWidget* root : {static_cast<const QWidget*>(&row), static_cast<const QWidget*>(&running)})
        for (const QAbstractButton* button : root->findChildren<QAbstractButton*>())
            EXPECT_FALSE(button->accessibleName().isEmpty()) << button->objectName().toStdString();
}

}  // namespace
}  // namespace pellora::test
