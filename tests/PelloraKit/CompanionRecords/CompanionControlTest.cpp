/*
 * Pins the rules of a CompanionControl: when its selected Mac counts as active, which JSON keys
 * are required, and which values make a stored record invalid. The cases for activity and stored
 * records start from controlSelecting, whose selection and approval match, and then change a
 * single field, so a refusal can be traced to that field. The last test reads a client's identity
 * through the control it holds.
 */
#include "tests/fixtures/PelloraKit/CompanionFixtures.h"

#include "PelloraKit/CompanionRecords/CompanionRegisteredClient.h"

namespace pellora {
namespace {

using namespace test;

TEST(CompanionControlTest, ActiveMacNeedsAnApprovalOfThatMacForTheCurrentGeneration)
{
    EXPECT_EQ(controlSelecting(macA, 3).activeMacID(), macA);

    CompanionControl raised = controlSelecting(macA, 3);
    raised.ownerGeneration = 4;
    // Selection and approval still name macA, but the approval was given for generation 3 and the
    // owner is now at 4.
    EXPECT_FALSE(raised.activeMacID());

    CompanionControl otherSelected = controlSelecting(macA, 3);
    otherSelected.selectedMacID = macB;
    EXPECT_FALSE(otherSelected.activeMacID());

    CompanionControl unapproved = controlSelecting(macA, 3);
    unapproved.pairingApproval.reset();
    EXPECT_FALSE(unapproved.activeMacID());

    CompanionControl unselected = controlSelecting(macA, 3);
    unselected.selectedMacID.reset();
    EXPECT_FALSE(unselected.activeMacID());
}

TEST(CompanionControlTest, JsonForm)
{
    const CompanionControl bare
        = CompanionControl::make(std::nullopt, 0, 0, false, std::nullopt, std::nullopt, std::nullopt);
    // Absent optionals are left out instead of written as null, while the read below accepts
    // explicit nulls as the same value.
    EXPECT_EQ(encoded(bare), QByteArray(R"({"automaticEnabled":false,"ownerGeneration":0,"revision":0})"));
    EXPECT_EQ(
        read<CompanionControl>(JsonValue::parse(
            R"({"automaticEnabled":false,"ownerGeneration":0,"revision":0,"language":null,"selectedMacID":null})")),
        bare);

    CompanionControl full = controlSelecting();
    full.automaticEnabled = true;
    full.automaticSince = Date(731290020.5);
    full.language = QStringLiteral("en");
    EXPECT_EQ(roundTrip(full), full);

    // No default fills in for these keys, even though bare holds just false and zeros for them.
    for (const char* key : {"automaticEnabled", "ownerGeneration", "revision"}) {
        JsonValue value = full.toJson();
        value.erase(key);
        const auto error = decodingError([&] { read<CompanionControl>(value); });
        ASSERT_TRUE(error) << key;
        EXPECT_EQ(error->errorCase(), DecodingError::Case::keyNotFound) << key;
    }
    JsonValue approvalWithoutOperation = full.toJson();
    // An approval may be absent, but one that is present must carry its operation.
    approvalWithoutOperation["pairingApproval"].erase("operationID");
    EXPECT_TRUE(decodingError([&] { read<CompanionControl>(approvalWithoutOperation); }));
}

TEST(CompanionControlTest, StoredRecordRules)
{
    EXPECT_TRUE(controlSelecting().isValidStoredRecord());
    CompanionControl control = controlSelecting();
    control.revision = -1;
    EXPECT_FALSE(control.isValidStoredRecord());
    control = controlSelecting();
    control.pairingApproval->ownerGeneration = -1;
    EXPECT_FALSE(control.isValidStoredRecord());
    control = controlSelecting();
    // An empty language is refused, whereas the unset one from controlSelecting passes.
    control.language = QString();
    EXPECT_FALSE(control.isValidStoredRecord());
    control = controlSelecting();
    control.deviceContext = CompanionDeviceContext{};
    EXPECT_FALSE(control.isValidStoredRecord());
}

TEST(CompanionRegisteredClientTest, IdentityComesFromTheControlsDeviceContext)
{
    CompanionRegisteredClient client{macB, controlSelecting()};
    // controlSelecting sets no device context, so there is no identity to report; the client's
    // macB does not serve as one.
    EXPECT_FALSE(client.identity());
    const CompanionClientIdentity phone{uuid("7A7A7A7A-0000-4000-8000-00000000007A"), QStringLiteral("Phone")};
    client.control.deviceContext = CompanionDeviceContext{phone, QStringLiteral("ja"), {}};
    EXPECT_EQ(client.identity(), phone);

    CompanionRegisteredClient later = client;
    later.control.revision += 1;
    EXPECT_FALSE(later == client);
}

}  // namespace
}  // namespace pellora
