/*
 * Tests the row that stands for one registered phone, and the list that makes such rows and gives
 * them their counts of open requests. Rows are mostly built straight from a phone's session, whose
 * connection state and outbox are then set by hand to see which controls stay usable. The tests
 * that need a phone known to the controller run one round on the primary first, because that is
 * what brings up the phone's session.
 */
#include "PelloraMac/UI/CompanionRegisteredDeviceRow.h"

#include "PelloraMac/Shell/AppLocalization.h"
#include "PelloraMac/UI/CompanionRegisteredDeviceList.h"
#include "tests/fixtures/PelloraKit/CompanionStoreFixtures.h"
#include "tests/fixtures/PelloraMac/CompanionSettingsTestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace pellora::test {
namespace {

using Stage = CompanionPipelineItem::Stage;

class CompanionRegisteredDeviceRowTest : public SettingsFixture {
public:
    // The primary with phone D registered, after one round.
    std::shared_ptr<CompanionMacController> withPhone()
    {
        // The registration has to be with the connector before the round below, since the round is
        // what turns it into a client session.
        connector->clients.push_back(registered(phoneD));
        const auto made = settingsController();
        round(made->session());
        // An EXPECT because the fatal ASSERT macros can only be used in functions that return
        // void.
        EXPECT_EQ(made->session().macClientSessions().size(), 1u);
        spinTurns(10);
        return made;
    }
    std::unique_ptr<CompanionRegisteredDeviceRow> row(std::shared_ptr<CompanionSession> phone)
    {
        auto built = std::make_unique<CompanionRegisteredDeviceRow>(std::move(phone), view);
        shown(built.get());
        return built;
    }
    static CompanionOutboxEntry queued(CompanionCommand command, int n)
    {
        // Only the last byte differs, so n = 1 gives b0b0b0b0-0000-4000-8000-000000000001. Keep n
        // between 0 and 255: 256 would wrap to 0 and repeat an identifier.
        return CompanionOutboxEntry{QUuid(0xB0B0B0B0, 0, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, uchar(n)), std::move(command)};
    }
    static CompanionPipelineItem item(Stage stage, int n)
    {
        // Every item is for the same bookmark, so the counts below can only come out right if
        // items are counted and not distinct bookmarks. The other prefix keeps these identifiers
        // apart from those of queued().
        return CompanionPipelineItem(QUuid(0xC0C0C0C0, 0, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, uchar(n)), bookmarkA,
                                     std::nullopt, stage, QStringLiteral("key"), Date(0));
    }
};

TEST_F(CompanionRegisteredDeviceRowTest, ARowIsNamedByItsPhoneAndTitledWithItsNameAndShortID)
{
    const auto made = withPhone();
    const auto& paired = made->session().macClientSessions().front();
    // Stops here without an identity, because the expected title below is read from it.
    ASSERT_TRUE(paired->clientIdentity());
    const auto named = row(paired);
    EXPECT_EQ(named->objectName(), QStringLiteral("mac-companion-device-") + Uuid::text(phoneD));
    auto* title = child<QLabel>(named.get(), QStringLiteral("mac-companion-device-title"));
    // The title is the phone's name, a middle dot and the first six characters of its identifier.
    EXPECT_EQ(title->text(),
              paired->clientIdentity()->displayName + QStringLiteral(" \u00B7 ") + Uuid::text(phoneD).left(6));
    EXPECT_TRUE(title->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Plain text makes a phone name that contains markup appear literally and not be rendered.
    EXPECT_EQ(title->textFormat(), Qt::PlainText);

    // This session has no client identity, so the row falls back to the name "unknown" and shows
    // no title.
    const auto anonymous = row(phone(phoneE));
    EXPECT_EQ(anonymous->objectName(), QStringLiteral("mac-companion-device-unknown"));
    EXPECT_FALSE(showing(anonymous.get(), QStringLiteral("mac-companion-device-title")));
}

TEST_F(CompanionRegisteredDeviceRowTest, TheSwitchShowsTheNewestQueuedChangeAndWhatCanBeChanged)
{
    const auto session = phone(phoneE);
    session->setConnectionState(CompanionConnectionState::connected);
    const auto built = row(session);
    auto* automatic = child<QCheckBox>(built.get(), QStringLiteral("mac-companion-device-automatic"));
    auto* disconnect = child<QPushButton>(built.get(), QStringLiteral("mac-companion-device-disconnect"));
    EXPECT_EQ(automatic->isChecked(), session->isAutomatic());
    EXPECT_TRUE(automatic->isEnabled());
    EXPECT_TRUE(disconnect->isEnabled());
    EXPECT_FALSE(showing(built.get(), QStringLiteral("mac-companion-device-pending")));

    // The two entries disagree on purpose. Reading the first would tick the switch; the later one,
    // false, has to win. While anything is queued, both controls are locked.
    session->setPending(
        {queued(CompanionCommand::SetAutomatic{true, 1}, 1), queued(CompanionCommand::SetAutomatic{false, 1}, 2)});
    spinTurns(4);
    EXPECT_FALSE(automatic->isChecked());
    EXPECT_FALSE(automatic->isEnabled());
    EXPECT_FALSE(disconnect->isEnabled());
    EXPECT_TRUE(showing(built.get(), QStringLiteral("mac-companion-device-pending")));

    // Empties the queue so that the disabled controls in the loop are due to the connection state
    // alone.
    session->setPending({});
    for (const CompanionConnectionState state :
         {CompanionConnectionState::checking, CompanionConnectionState::failed,
          CompanionConnectionState::accountUnavailable, CompanionConnectionState::stopped}) {
        session->setConnectionState(state);
        spinTurns(4);
        EXPECT_FALSE(automatic->isEnabled()) << int(state);
        EXPECT_FALSE(disconnect->isEnabled()) << int(state);
    }
}

TEST_F(CompanionRegisteredDeviceRowTest, OpenRequestsLeaveCompletedOnesOut)
{
    CompanionPipelineSnapshot snapshot;
    snapshot.queued = {item(Stage::queued, 1), item(Stage::queued, 2)};
    snapshot.running = item(Stage::running, 3);
    snapshot.attention = {item(Stage::attention, 4)};
    for (int n = 5; n < 10; ++n)
        snapshot.completed.push_back(item(Stage::completed, n));
    // Two queued, one running and one needing attention make 4; the five completed items are left
    // out.
    EXPECT_EQ(CompanionRegisteredDeviceList::requestCount(snapshot), 4);
    snapshot.fetching = {item(Stage::fetching, 10)};
    // The running item is exchanged for a fetching one, so the total stays 2 + 1 + 1 = 4 and shows
    // that fetching counts as open.
    snapshot.running.reset();
    EXPECT_EQ(CompanionRegisteredDeviceList::requestCount(snapshot), 4);
}

TEST_F(CompanionRegisteredDeviceRowTest, TheCountTakesTheCatalogsPluralForm)
{
    // A fixed locale keeps the plural rule and the digit grouping independent of the machine's
    // settings.
    const Locale english = Locale::fromIdentifier(QStringLiteral("en_US"));
    // Replaces the fixture's key-for-text functions with the real catalog, and does so before the
    // row is built so that its first texts come from there too.
    view.localized
        = [english](const QString& key) { return AppLocalization::localized(LocalizationValue{key}, english); };
    view.localizedCount = [english](const QString& key, qint64 count) {
        return AppLocalization::localized(LocalizationValue{key, {count}}, english);
    };
    const auto built = row(phone(phoneE));
    auto* count = child<QLabel>(built.get(), QStringLiteral("mac-companion-device-request-count"));
    // 1 takes the singular, 0 and 4 the plural, and 1234 also shows that the number is grouped as
    // "1,234".
    for (const auto& [requests, text] : std::vector<std::pair<int, const char*>>{
             {4, "4 open requests"}, {1, "1 open request"}, {0, "0 open requests"}, {1234, "1,234 open requests"}}) {
        built->setRequestCount(requests);
        spinTurns(4);
        EXPECT_EQ(count->text(), QString::fromLatin1(text));
    }
}

TEST_F(CompanionRegisteredDeviceRowTest, TheListCountsEachPhonesOpenRequests)
{
    const auto made = withPhone();
    // Within this test the name hides the fixture's phone() helper.
    CompanionSession& phone = *made->session().macClientSessions().front();
    CompanionCachedPage page;
    // Each job has its own bookmark and request, with a head pointing at that request. Queued and
    // failed are open and completed is not, so the count is 2.
    for (const auto& [bookmark, request, state] : {std::tuple{bookmarkA, requestA, CompanionJobState::queued},
                                                   std::tuple{bookmarkB, requestB, CompanionJobState::failed},
                                                   std::tuple{bookmarkC, requestC, CompanionJobState::completed}}) {
        page.jobs.push_back(jobFor(bookmark, request, fingerprintA, state));
        page.heads.push_back(headFor(bookmark, request, request));
    }
    // The completed job gets the result that belongs to it; the other two have none.
    page.results.push_back(resultFor(requestC, fingerprintA, QStringLiteral("S"), Date(1000)));
    phone.setCache(page);
    CompanionRegisteredDeviceList list(made, view);
    shown(&list);
    ASSERT_EQ(list.rows().size(), 1u);
    EXPECT_EQ(list.rows().front()->requestCount(), 2);
    EXPECT_FALSE(showing(&list, QStringLiteral("mac-companion-devices-empty")));
    // With the fixture's texts a counted phrase is its key followed by the number.
    EXPECT_EQ(child<QLabel>(list.rows().front(), QStringLiteral("mac-companion-device-request-count"))->text(),
              QStringLiteral("mac.companion.devices.requestCount 2"));
}

TEST_F(CompanionRegisteredDeviceRowTest, TheSwitchAsksThePhonesSessionAndCancellingTheDisconnectStartsNothing)
{
    const auto made = withPhone();
    const auto& phone = made->session().macClientSessions().front();
    // The switch and the button are usable only in a suitable connection state, and a click on a
    // disabled button does nothing in Qt.
    phone->setConnectionState(CompanionConnectionState::connected);
    const auto built = row(phone);
    auto* automatic = child<QCheckBox>(built.get(), QStringLiteral("mac-companion-device-automatic"));
    const bool before = automatic->isChecked();
    automatic->click();
    // The row marks itself as changing within the click, so the switch is locked before the
    // session has answered.
    EXPECT_TRUE(built->changing());
    EXPECT_FALSE(automatic->isEnabled());
    ASSERT_TRUE(spinUntil([&] { return !built->changing(); }));
    // Compared with the value from before the click, so the test does not depend on which way the
    // switch started.
    EXPECT_EQ(CompanionMacController::automaticEnabled(*phone), !before);

    // Removes what the switch may have queued. A pending change would keep the disconnect button
    // disabled, and the outbox must be empty for the last check to mean anything.
    phone->setPending({});
    spinTurns(4);
    child<QPushButton>(built.get(), QStringLiteral("mac-companion-device-disconnect"))->click();
    QMessageBox* box = openBox(built.get(), QStringLiteral("mac-companion-device-disconnect-confirmation"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("mac.companion.devices.disconnect"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("mac.companion.devices.disconnectHint"));
    boxButton(box, QStringLiteral("common.cancel"))->click();
    spinTurns(6);
    EXPECT_FALSE(built->confirmsDisconnect());
    EXPECT_FALSE(built->changing());
    EXPECT_FALSE(phone->isDisconnectingMac());
    EXPECT_TRUE(phone->pending().empty());
}

}  // namespace
}  // namespace pellora::test
