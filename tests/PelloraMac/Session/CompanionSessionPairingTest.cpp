/*
 * Covers how the primary renews its pairing status, the record through which it offers a phone a
 * challenge under the Mac's name. A test first brings the primary to the connected state with one
 * round, then calls renewPairingStatus and compares the session with the number of saves in the
 * primary's own transport. A renewal can end in four ways: published, skipped without any traffic,
 * failed through the message key, or dropped because the account was lost while it ran.
 */
#include "tests/fixtures/PelloraMac/CompanionSessionFixture.h"

#include "PelloraKit/CompanionRecords/CompanionPairingFailure.h"

namespace pellora::test {
namespace {

using State = CompanionConnectionState;

class CompanionSessionPairingTest : public SessionFixture {
public:
    // The primary, connected after one round, with a ready model.
    std::shared_ptr<CompanionSession> connectedPrimary()
    {
        const auto session = primary();
        session->worker().setModelReady(true);
        round(*session);
        EXPECT_EQ(session->connectionState(), State::connected);
        return session;
    }
    // Without a phone id this is the transport the primary itself saves to.
    FakeCompanionTransport& zone() { return connector->transport(std::nullopt); }
};

TEST_F(CompanionSessionPairingTest, ARenewalPublishesAChallengeUnderTheHostName)
{
    struct Case {
        const char* name;
        std::optional<QString> host;
        QString shown;
    };
    // A missing and an empty host name both fall back to Mac, and a long one is cut: of 100
    // characters the first 80 are shown.
    const std::vector<Case> cases{
        {"no name", std::nullopt, QStringLiteral("Mac")},
        {"empty name", QString(), QStringLiteral("Mac")},
        {"a name", QStringLiteral("Study desk"), QStringLiteral("Study desk")},
        {"a long name", QString(100, QLatin1Char('n')), QString(80, QLatin1Char('n'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connector->reset();
        hostName->setDisplayName(c.host);
        const auto session = connectedPrimary();
        // The connecting round may save records too, so the count is taken after it, and the
        // renewal has to add exactly one.
        const int saves = zone().saveCount();
        run(session->renewPairingStatus());

        ASSERT_TRUE(session->pairingStatus());
        EXPECT_EQ(session->pairingStatus()->displayName, c.shown);
        ASSERT_TRUE(session->pairingStatus()->pairingChallenge);
        EXPECT_TRUE(session->pairingStatus()->pairingChallenge->isValid(clock.now()));
        EXPECT_EQ(session->pairingStatus()->macID, macA);
        EXPECT_EQ(zone().saveCount(), saves + 1);
    }
}

TEST_F(CompanionSessionPairingTest, ARenewalIsSkippedInItsConditions)
{
    struct Case {
        const char* name;
        std::function<void(CompanionSession&)> setUp;
    };
    // Every case starts from a connected primary with a ready model and breaks a single condition,
    // so a skipped renewal can be traced to that condition.
    const std::vector<Case> cases{
        {"no ready model", [](CompanionSession& session) { session.worker().setModelReady(false); }},
        {"stopped", [](CompanionSession& session) { session.halt(); }},
        {"not connected", [](CompanionSession& session) { session.setConnectionState(State::failed); }},
        {"a control command queued",
         [](CompanionSession& session) {
             session.setPending({CompanionOutboxEntry{Uuid::random(), CompanionCommand::SetAutomatic{true, 0}}});
         }},
        {"disconnecting", [](CompanionSession& session) { session.setIsDisconnectingMac(true); }},
    };
    // A status is put in place beforehand, because a skipped renewal must leave the old one
    // standing; with an empty field, clearing it would go unnoticed.
    const CompanionStatus earlier = statusOf();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connector->reset();
        const auto session = connectedPrimary();
        session->setPairingStatus(earlier);
        c.setUp(*session);
        const int saves = zone().saveCount();
        // The account queries are counted as well, which shows that the conditions are tested
        // before the renewal asks for a store stack.
        const int queries = connector->accountQueries;
        run(session->renewPairingStatus());
        EXPECT_EQ(session->pairingStatus(), earlier);
        EXPECT_EQ(zone().saveCount(), saves);
        EXPECT_EQ(connector->accountQueries, queries) << "no store stack is asked for";
    }

    CompanionSession::Options options;
    options.isPreview = true;
    options.previewCache = CompanionCachedPage::empty();
    const auto preview = keep(CompanionSession::create(environment, std::move(options)));
    // The model is made ready so that a missing model cannot be the reason why the preview
    // publishes nothing.
    preview->worker().setModelReady(true);
    run(preview->renewPairingStatus());
    EXPECT_FALSE(preview->pairingStatus());
}

TEST_F(CompanionSessionPairingTest, ThisMacAlreadySelectedFailsThroughTheMessageKey)
{
    const auto session = connectedPrimary();
    // The control arrives after the connecting round, so the session has not cached it and the
    // renewal has to find the selection itself. It then publishes no status and reports the
    // failure.
    zone().put(CompanionRecord(phoneControl(phoneD, macA)));
    run(session->renewPairingStatus());
    EXPECT_FALSE(session->pairingStatus());
    EXPECT_EQ(session->connectionState(), State::failed);
    EXPECT_EQ(session->messageKey(), "companion.retryLater");
}

TEST_F(CompanionSessionPairingTest, AResultAfterTheAccountIsLostIsDropped)
{
    const auto session = connectedPrimary();
    // The hook runs in the middle of the renewal, when its conditions have already passed and its
    // save is under way. The session must look at its state again after the save, or the finished
    // status would be set on a session without an account.
    zone().beforeNextSave = [&] {
        session->rounds().handleFailure(transportFailure(CompanionTransportFailure::Case::accountUnavailable));
    };
    run(session->renewPairingStatus());
    EXPECT_EQ(zone().saveCount() > 0, true);
    EXPECT_FALSE(session->pairingStatus());
    EXPECT_EQ(session->connectionState(), State::accountUnavailable) << "the reset stands; nothing reported over it";
}

}  // namespace
}  // namespace pellora::test
