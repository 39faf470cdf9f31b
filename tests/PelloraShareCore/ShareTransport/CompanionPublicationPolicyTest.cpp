/*
 * Checks when the companion counts as public and which of its parts are then built. The policy
 * takes its answer from a settings map or a plain bool, and makeShareCompanion calls the two
 * factories only as far as that answer and the saved settings allow. The three calls in the second
 * test depend on their order, since they share the flags and a scratch directory that gets its
 * settings just before the last call.
 */
#include "PelloraShareCore/ShareTransport/CompanionPublicationPolicy.h"

#include "platform/foundation/ManualClock.h"
#include "tests/fixtures/PelloraShareCore/FakeShareCompanionTransport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(CompanionPublicationPolicy, OnlyTheExactStringYes)
{
    const QString key = QStringLiteral("PelloraMacCompanionPublic");
    EXPECT_TRUE(CompanionPublicationPolicy(QVariantMap{{key, QStringLiteral("YES")}}).isPublic());
    // A boolean true is refused although a QVariant can convert it to text, and so are lower case,
    // a trailing space and an empty variant.
    for (const QVariant& value :
         {QVariant(QStringLiteral("yes")), QVariant(QStringLiteral("YES ")), QVariant(true), QVariant()})
        EXPECT_FALSE(CompanionPublicationPolicy(QVariantMap{{key, value}}).isPublic());
}

TEST(CompanionPublicationPolicy, BuildsOnlyWhatSettingsAllow)
{
    test::ScratchDirectory scratch;
    bool storeBuilt = false, transportBuilt = false;
    const auto store = [&] {
        storeBuilt = true;
        return SharedCompanionStore(scratch.path());
    };
    const auto transport = [&](const QString&) {
        transportBuilt = true;
        return std::make_shared<test::FakeShareCompanionTransport>();
    };
    const ManualClock clock{Date{800000000}};

    // Must be the first call, while both flags are still false: a policy that is not public
    // returns an empty pair and runs neither factory.
    const auto hidden = CompanionPublicationPolicy(false).makeShareCompanion(true, store, transport, clock);
    EXPECT_FALSE(hidden.first || hidden.second || storeBuilt || transportBuilt);
    EXPECT_EQ(CompanionPublicationPolicy(false).valueIfPublic([&] { return 1; }), std::nullopt);

    // Nothing has been saved in the directory yet, so there is no account scope to send under and
    // the store comes back alone.
    const auto unscoped = CompanionPublicationPolicy(true).makeShareCompanion(true, store, transport, clock);
    EXPECT_TRUE(unscoped.first.has_value());
    EXPECT_FALSE(unscoped.second.has_value());

    ShareCompanionSettings settings;
    settings.accountScope = QStringLiteral("acct");
    settings.automaticEnabled = true;
    settings.automaticSince = Date{700000000};
    settings.controlRevision = 0;
    settings.selectedMacID = QUuid::createUuid();
    settings.pairingApproved = true;
    settings.selectedMacSupportsIntake = true;
    // Saved through a separate store object on the same directory, so the store made by the
    // factory finds the settings on disk.
    SharedCompanionStore(scratch.path()).saveSettings(settings);
    const auto sending = CompanionPublicationPolicy(true).makeShareCompanion(true, store, transport, clock);
    ASSERT_TRUE(sending.second.has_value());
    EXPECT_EQ(sending.second->expectedScope, QStringLiteral("acct"));
    // The addresses are compared: the result points to the caller's clock, which must therefore
    // outlive it.
    EXPECT_EQ(sending.second->clock, &clock);
    EXPECT_TRUE(transportBuilt);
}

}  // namespace
}  // namespace pellora
