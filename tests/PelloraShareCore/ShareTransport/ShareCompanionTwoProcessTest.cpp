/*
 * Runs the phone's side in a separate process on the same container root, so that records and
 * account changes have to cross a process boundary. The first test follows an intake from the
 * phone to the Mac and its terminal back again; the second switches the account in the peer and
 * checks that the Mac's client stops before it calls the service. The peer is driven by arguments
 * and answers on standard output, and each run ends before the test goes on.
 */
#include "ShareCompanionCloudFixture.h"

#include <QProcess>

namespace pellora::test {
namespace {

// The phone in another process, on the same container.
class ShareCompanionTwoProcessTest : public ShareCompanionCloudFixture {
protected:
    // The root, container name and scope come first, then the command. Waits up to 30 s, reports a
    // non-zero exit with the peer's error output, and returns the trimmed standard output.
    QString runPhone(const QStringList& args)
    {
        QProcess peer;
        peer.start(QStringLiteral(PELLORA_SHARE_TEST_PEER), QStringList{root(), containerName(), scopeA} + args);
        EXPECT_TRUE(peer.waitForFinished(30000));
        if (peer.exitCode() != 0)
            ADD_FAILURE() << "peer: " << peer.readAllStandardError().toStdString();
        return QString::fromUtf8(peer.readAllStandardOutput()).trimmed();
    }
};

TEST_F(ShareCompanionTwoProcessTest, AnIntakeSharedOnThePhoneReachesTheMacAndItsMarkGoesBack)
{
    const Date now = Date::now();
    // The peer cannot see this process's manual clock, so the clock is set to real time to keep
    // both sides in step.
    clock.setNow(now);
    const QUuid id = intakeNumber(7);
    EXPECT_EQ(runPhone({QStringLiteral("submit"), Uuid::text(id),
                        QString::number(now.secondsSinceReferenceDate - 60, 'f', 3)}),
              QStringLiteral("accepted"));
    const ShareCompanionChangePage page = fetch();
    ASSERT_EQ(page.intakes.size(), 1u);
    EXPECT_EQ(page.intakes[0].id(), id);
    // The terminal takes its digest from the fetched intake, so it matches what the phone stored.
    retire({id, page.intakes[0].digest(), ShareCompanionTerminal::Reason::completed, now});
    // The same id and time as before describe the same intake, so the phone is told how it ended
    // instead of being accepted again.
    EXPECT_EQ(runPhone({QStringLiteral("submit"), Uuid::text(id),
                        QString::number(now.secondsSinceReferenceDate - 60, 'f', 3)}),
              QStringLiteral("retired completed"));
}

TEST_F(ShareCompanionTwoProcessTest, AfterAnAccountSwitchElsewhereNoCallReachesTheService)
{
    auto watched = makeContainer(std::chrono::milliseconds(10));
    auto mac = ShareCompanionCloudClient::live(*watched, scopeA, std::nullopt, clock);
    // Reads the scope before the switch, so that the client has seen "_userA" and the later change
    // is a real one for it.
    EXPECT_EQ(awaitTask(mac->accountScope({})), scopeA);
    int notifications = 0;
    QObject::connect(watched.get(), &CloudContainer::accountChanged, [&] { ++notifications; });

    EXPECT_EQ(runPhone({QStringLiteral("sign-in"), QStringLiteral("_userB")}), QString());
    ASSERT_TRUE(spinUntil([&] { return notifications > 0; }));
    EXPECT_TRUE(mac->accountEpoch().isInvalidated());

    int calls = 0;
    // Each hook serves one call, so up to eight calls of any kind would be counted; it is armed
    // after the switch to leave earlier traffic out.
    for (int i = 0; i < 8; ++i)
        watched->faults().beforeNextCall(CloudOperation::any, [&]() -> QCoro::Task<void> {
            ++calls;
            co_return;
        });
    EXPECT_EQ(shareFailureOf([&] { awaitTask(mac->fetchChanges(std::nullopt, {})); }),
              shareFailure(ShareCompanionTransportFailure::Case::accountUnavailable));
    // The authorization always agrees, so the refusal can only come from the changed account.
    EXPECT_EQ(shareFailureOf([&] {
                  awaitTask(mac->submit(intakeOf(intakeNumber(8), scopeA, clock.now().secondsSinceReferenceDate),
                                        [] { return true; }, {}));
              }),
              shareFailure(ShareCompanionTransportFailure::Case::accountUnavailable));
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace pellora::test
