/*
 * Tests a panel that sorts pipeline items into sections by stage and passes row actions on to
 * sessions. The panel reads its snapshot and the model's busy flag through callbacks, so a test
 * edits the fixture's fields, schedules a redraw and spins the event loop before it looks at the
 * widgets. Changes made on the session schedule that redraw by themselves. Beyond what is shown,
 * the tests check that row widgets survive a redraw, that several changes cost one redraw, and
 * that a cancel reaches the right phone's session.
 */
#include "PelloraMac/UI/CompanionPipelinePanel.h"

#include "PelloraMac/UI/CompanionPipelineRow.h"
#include "tests/fixtures/PelloraMac/CompanionUITestSupport.h"

#include <QLabel>
#include <QPushButton>

namespace pellora::test {
namespace {

using Stage = CompanionPipelineItem::Stage;

// The number n becomes the request ID, padded to 12 decimal digits in the last group, so 2 ends in
// 000000000002. It also gives the title and date. Calling this twice with one n gives the same
// request, which the identity test uses with two devices. Every item shares bookmarkA.
CompanionPipelineItem itemOf(int n, Stage stage, std::optional<QUuid> device = std::nullopt)
{
    CompanionPipelineItem item(
        *Uuid::parse(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'))), bookmarkA,
        QStringLiteral("Title %1").arg(n), stage, QStringLiteral("k"), Date(n));
    // The flags follow the stage: a completed item can be neither cancelled nor retried, and one
    // needing attention can be both.
    item.canCancel = stage != Stage::completed;
    item.canRetry = stage == Stage::attention;
    item.clientDeviceID = device;
    if (stage == Stage::completed)
        item.completedAt = Date(n);
    return item;
}

class CompanionPipelinePanelTest : public CompanionViewFixture {
public:
    // The callbacks capture the fixture, so an existing panel sees later edits to snapshot and
    // modelBusy, and must not outlive the fixture. Each read of the snapshot is counted, which
    // lets a test count redraws.
    std::unique_ptr<CompanionPipelinePanel> panel()
    {
        return std::make_unique<CompanionPipelinePanel>(CompanionPipelinePanel::Sources{session,
                                                                                        [this] {
                                                                                            ++snapshotReads;
                                                                                            return snapshot;
                                                                                        },
                                                                                        [this] { return modelBusy; }},
                                                        view);
    }
    // Hidden rows are left out, and visibility is judged relative to the root. The section must
    // exist, because its pointer is used at once. The order is that of the object tree, which need
    // not match the order on screen after rows have moved.
    std::vector<CompanionPipelineRow*> rowsIn(const QWidget& root, const char* section)
    {
        std::vector<CompanionPipelineRow*> rows;
        for (CompanionPipelineRow* row : child(&root, section)->findChildren<CompanionPipelineRow*>())
            if (row->isVisibleTo(&root))
                rows.push_back(row);
        return rows;
    }

    std::shared_ptr<CompanionSession> session = primary();
    CompanionPipelineSnapshot snapshot;
    bool modelBusy = false;
    int snapshotReads = 0;
};

TEST_F(CompanionPipelinePanelTest, AnEmptySnapshotShowsOnlyTheEmptyState)
{
    const auto widget = panel();
    shown(widget.get());
    EXPECT_TRUE(showing(widget.get(), "companion-empty"));
    for (const char* section :
         {"companion-section-pipeline.running", "companion-section-pipeline.fetching",
          "companion-section-pipeline.queued", "companion-section-attention", "companion-section-pipeline.completed"})
        EXPECT_FALSE(showing(widget.get(), section)) << section;
    EXPECT_GE(widget->height(), CompanionPipelinePanel::minimumHeight);
    EXPECT_LE(widget->height(), CompanionPipelinePanel::maximumHeight);
}

TEST_F(CompanionPipelinePanelTest, SectionsShowTheirRowsAndCounts)
{
    snapshot.queued = {itemOf(1, Stage::queued), itemOf(2, Stage::queued)};
    snapshot.completed = {itemOf(3, Stage::completed)};
    const auto widget = panel();
    shown(widget.get());
    EXPECT_FALSE(showing(widget.get(), "companion-empty"));
    EXPECT_EQ(rowsIn(*widget, "companion-section-pipeline.queued").size(), 2u);
    EXPECT_EQ(child(widget.get(), "companion-stage-pipeline.queued")->accessibleName(),
              QStringLiteral("mac.companion.pipeline.queued 2"));
    const auto completed = rowsIn(*widget, "companion-section-pipeline.completed");
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_FALSE(child(completed[0], "companion-cancel")->isVisibleTo(completed[0]));
    EXPECT_FALSE(child(completed[0], "companion-retry")->isVisibleTo(completed[0]));
}

TEST_F(CompanionPipelinePanelTest, ModelWorkDisablesOnlyTheAttentionButtons)
{
    snapshot.fetching = {itemOf(1, Stage::fetching)};
    snapshot.queued = {itemOf(2, Stage::queued)};
    snapshot.attention = {itemOf(3, Stage::attention)};
    snapshot.attention[0].job = jobFor(bookmarkA, requestA, fingerprintA, CompanionJobState::failed);
    modelBusy = true;
    const auto widget = panel();
    shown(widget.get());
    // False means that the section has no visible row or that the button is disabled. Rows are
    // looked up at each call, so the answer is current after a redraw.
    auto enabled = [&](const char* section, const char* button) {
        const auto rows = rowsIn(*widget, section);
        return !rows.empty() && child(rows[0], button)->isEnabled();
    };
    EXPECT_TRUE(enabled("companion-section-pipeline.fetching", "companion-cancel"));
    EXPECT_TRUE(enabled("companion-section-pipeline.queued", "companion-cancel"));
    EXPECT_FALSE(enabled("companion-section-attention", "companion-cancel"));
    EXPECT_FALSE(enabled("companion-section-attention", "companion-retry"));

    // the owner's busy bookmark disables every row of it, the model's work aside
    modelBusy = false;
    // All three items carry bookmarkA, so this one busy ID reaches every section used here.
    session->insertBusyID(bookmarkA);
    spinTurns(3);
    EXPECT_FALSE(enabled("companion-section-pipeline.fetching", "companion-cancel"));
    EXPECT_FALSE(enabled("companion-section-pipeline.queued", "companion-cancel"));
    EXPECT_FALSE(enabled("companion-section-attention", "companion-retry"));
}

TEST_F(CompanionPipelinePanelTest, RowsAreKeptByPresentationIdentity)
{
    const QUuid phoneA = uuid("A1A1A1A1-0000-4000-8000-0000000000A1");
    const QUuid phoneB = uuid("B1B1B1B1-0000-4000-8000-0000000000B1");
    snapshot.queued = {itemOf(1, Stage::queued, phoneA), itemOf(1, Stage::queued, phoneB), itemOf(2, Stage::queued)};
    const auto widget = panel();
    shown(widget.get());
    const auto before = rowsIn(*widget, "companion-section-pipeline.queued");
    ASSERT_EQ(before.size(), 3u) << "the same request from two phones gives two rows";

    // the second row goes; the others keep their widgets, in the snapshot's new order
    snapshot.queued = {itemOf(2, Stage::queued), itemOf(1, Stage::queued, phoneA)};
    widget->scheduleRedraw();
    spinTurns(3);
    const auto after = rowsIn(*widget, "companion-section-pipeline.queued");
    ASSERT_EQ(after.size(), 2u);
    // The row for before[1] has left the panel, so the old pointers are compared and not followed.
    // A set is used because rowsIn() does not promise the order on screen.
    std::set<CompanionPipelineRow*> kept(after.begin(), after.end());
    EXPECT_TRUE(kept.contains(before[0]));
    EXPECT_TRUE(kept.contains(before[2]));
    EXPECT_EQ(child(widget.get(), "companion-stage-pipeline.queued")->accessibleName(),
              QStringLiteral("mac.companion.pipeline.queued 2"));
}

TEST_F(CompanionPipelinePanelTest, ChangesInOneTurnRedrawOnceOnALaterTurn)
{
    const auto widget = panel();
    shown(widget.get());
    // Showing the panel has already read the snapshot, so the test counts from here. The three
    // changes below must add one read, not three.
    const int reads = snapshotReads;
    session->insertBusyID(bookmarkA);
    session->setPending({});
    widget->scheduleRedraw();
    EXPECT_EQ(snapshotReads, reads) << "never inside the signal";
    spinTurns(3);
    EXPECT_EQ(snapshotReads, reads + 1);
}

TEST_F(CompanionPipelinePanelTest, TheHeightFollowsTheContentUpToTheLimit)
{
    const auto widget = panel();
    shown(widget.get());
    const int emptyHeight = widget->height();
    for (int n = 1; n <= 40; ++n)
        snapshot.queued.push_back(itemOf(n, Stage::queued));
    widget->scheduleRedraw();
    spinTurns(3);
    // The panel stops growing at its limit, while the widget inside it keeps the full height of
    // the 40 rows.
    EXPECT_EQ(widget->height(), CompanionPipelinePanel::maximumHeight);
    EXPECT_GT(widget->widget()->height(), CompanionPipelinePanel::maximumHeight) << "the rest scrolls";
    snapshot.queued.clear();
    widget->scheduleRedraw();
    spinTurns(3);
    EXPECT_EQ(widget->height(), emptyHeight);
}

TEST_F(CompanionPipelinePanelTest, CancelGoesToThePhonesSessionAndOutlivesThePanel)
{
    // a phone session of phone D, known to the Mac's session, with a submit standing for bookmark A
    connector->transport(phoneD).put(CompanionRecord(phoneControl(phoneD)));
    const std::shared_ptr<CompanionSession> phoneSession = phone(phoneD, session->sharedWorker());
    round(*phoneSession);
    ASSERT_TRUE(phoneSession->clientIdentity());
    session->setMacClientSessions({phoneSession});
    connector->syncScripts[phoneD].skipPass = true;
    // The entry goes straight into the store, past the session, so the session has to be reloaded
    // before it knows of the submit.
    phoneSession->binding()->store->enqueue(requestA, CompanionCommand::submit(jobOf(phoneD)));
    run(phoneSession->reload(*phoneSession->binding()));

    // The device ID ties this item to phone D's session; the cancel must go there and not to the
    // session the panel was built with.
    snapshot.queued = {itemOf(1, Stage::queued, phoneD)};
    auto widget = panel();
    shown(widget.get());
    const auto rows = rowsIn(*widget, "companion-section-pipeline.queued");
    ASSERT_EQ(rows.size(), 1u);
    child<QPushButton>(rows[0], "companion-cancel")->click();
    // The pointers in rows die with the panel and must not be used after this.
    widget.reset();  // closing the menu stops no row action

    auto cancels = [&] {
        int count = 0;
        // asCancel() is tested before it is followed, since entries such as the submit hold no
        // cancel. The count is polled because the action may finish on a later turn.
        for (const CompanionOutboxEntry& entry : phoneSession->pending())
            count += entry.command.asCancel() && entry.command.asCancel()->bookmarkID == bookmarkA;
        return count;
    };
    EXPECT_TRUE(spinUntil([&] { return cancels() == 1; }));
    for (const CompanionOutboxEntry& entry : session->pending())
        EXPECT_FALSE(entry.command.asCancel()) << "not the Mac's own session";
}

}  // namespace
}  // namespace pellora::test
