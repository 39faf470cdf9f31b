/*
 * Checks the dashboard status as a list of tests in order of priority, where the first that holds
 * sets the title, hint, symbol and warning flag. Table rows start from idle(), facts under which
 * nothing but the final waiting status applies, change what they need and compare the whole
 * result. Rows with one change pin what a fact leads to, and rows with several pin which fact
 * wins. A separate test covers activeCount, which is a function so that it can be left uncalled
 * when an earlier fact decides.
 */
#include "PelloraMac/UI/CompanionDashboardStatus.h"

#include <gtest/gtest.h>

namespace pellora::test {
namespace {

using Facts = CompanionDashboardStatus::Facts;

// Set up, connected, idle, nothing waiting: the last row of the table.
Facts idle()
{
    // preparing, isPaused and isRunning are left to the defaults of Facts. The waiting row, which
    // changes nothing, fails if one of them stops being false.
    Facts facts;
    facts.isModelReady = true;
    facts.isSelectedMac = true;
    facts.messageKey = QStringLiteral("companion.connected");
    facts.stateKey = QStringLiteral("companion.model.ready");
    facts.activeCount = [] { return 0; };
    return facts;
}

TEST(CompanionDashboardStatusTest, TheFirstTestThatHoldsDecides)
{
    struct Case {
        const char* name;
        std::function<void(Facts&)> change;
        CompanionDashboardStatus expected;
    };
    auto status = [](const char* title, const char* hint, const char* symbol, bool warning) {
        return CompanionDashboardStatus{QString::fromLatin1(title), QString::fromLatin1(hint),
                                        QString::fromLatin1(symbol), warning};
    };
    // Account, quota and network are all read from messageKey, and power and cooling from
    // stateKey, so two from the same key cannot hold at once and need no precedence row. A model
    // that is not ready and a Mac that is not selected give the same setupNeeded status. The last
    // row differs from the account key in one capital and a trailing blank, and so falls through
    // to waiting.
    const std::vector<Case> cases = {
        {"preparing", [](Facts& f) { f.preparing = true; }, status("preparing", "waitingHint", "sparkles", false)},
        {"account", [](Facts& f) { f.messageKey = QStringLiteral("companion.accountUnavailable"); },
         status("accountNeeded", "accountHint", "person.crop.circle.badge.exclamationmark", true)},
        {"quota", [](Facts& f) { f.messageKey = QStringLiteral("companion.quotaExceeded"); },
         status("cloudFull", "cloudFullHint", "icloud.slash", true)},
        {"model not ready", [](Facts& f) { f.isModelReady = false; },
         status("setupNeeded", "setupHint", "gearshape", false)},
        {"not selected", [](Facts& f) { f.isSelectedMac = false; },
         status("setupNeeded", "setupHint", "gearshape", false)},
        {"network", [](Facts& f) { f.messageKey = QStringLiteral("companion.retryLater"); },
         status("networkWaiting", "networkHint", "icloud.slash", true)},
        {"paused", [](Facts& f) { f.isPaused = true; }, status("paused", "pausedHint", "pause.circle", false)},
        {"power", [](Facts& f) { f.stateKey = QStringLiteral("companion.worker.power"); },
         status("powerWaiting", "powerHint", "powerplug", true)},
        {"cooling", [](Facts& f) { f.stateKey = QStringLiteral("companion.worker.cooling"); },
         status("cooling", "coolingHint", "thermometer.medium", true)},
        {"working", [](Facts& f) { f.isRunning = true; }, status("working", "workingHint", "sparkles", false)},
        {"requests waiting", [](Facts& f) { f.activeCount = [] { return 1; }; },
         status("requestsWaiting", "waitingHint", "clock", false)},
        {"waiting", [](Facts&) {}, status("waiting", "waitingHint", "tray", false)},
        // precedence between neighbours
        {"preparing over account",
         [](Facts& f) {
             // Three tests would hold here, preparing, account and set-up, and the first one wins.
             f.preparing = true;
             f.messageKey = QStringLiteral("companion.accountUnavailable");
             f.isModelReady = false;
         },
         status("preparing", "waitingHint", "sparkles", false)},
        {"account before set-up",
         [](Facts& f) {
             f.messageKey = QStringLiteral("companion.accountUnavailable");
             f.isModelReady = false;
         },
         status("accountNeeded", "accountHint", "person.crop.circle.badge.exclamationmark", true)},
        {"set-up before network",
         [](Facts& f) {
             // Set-up comes before the network message but after the account message, although
             // both messages come from messageKey. The key is therefore consulted on both sides of
             // the set-up test, and the two lookups cannot be merged into one.
             f.messageKey = QStringLiteral("companion.retryLater");
             f.isSelectedMac = false;
         },
         status("setupNeeded", "setupHint", "gearshape", false)},
        {"paused over power",
         [](Facts& f) {
             // A pause gives no warning while missing power does, so swapping these two would also
             // change the warning flag.
             f.isPaused = true;
             f.stateKey = QStringLiteral("companion.worker.power");
         },
         status("paused", "pausedHint", "pause.circle", false)},
        {"cooling over running",
         [](Facts& f) {
             // Work can be running while the worker cools; the cooling warning is shown in place
             // of the working status.
             f.isRunning = true;
             f.stateKey = QStringLiteral("companion.worker.cooling");
         },
         status("cooling", "coolingHint", "thermometer.medium", true)},
        {"keys compare exactly", [](Facts& f) { f.messageKey = QStringLiteral("companion.AccountUnavailable "); },
         status("waiting", "waitingHint", "tray", false)},
    };
    for (const Case& c : cases) {
        // A new copy for each row, so the changes of one do not leak into the next.
        Facts facts = idle();
        c.change(facts);
        EXPECT_EQ(CompanionDashboardStatus::decide(facts), c.expected) << c.name;
    }
}

TEST(CompanionDashboardStatusTest, ThePipelineIsAskedOnlyWhenNothingBeforeItDecides)
{
    int asked = 0;
    Facts facts = idle();
    // Returns 0 like idle() but counts its calls, so the test sees whether the question was asked
    // and not just the answer.
    facts.activeCount = [&] {
        ++asked;
        return 0;
    };
    // A running worker decides before the waiting requests are looked at, so the count stays at 0.
    facts.isRunning = true;
    CompanionDashboardStatus::decide(facts);
    EXPECT_EQ(asked, 0);
    facts.isRunning = false;
    CompanionDashboardStatus::decide(facts);
    // With isRunning off again the decision gets as far as the pipeline. The counter goes from 0
    // to 1, so one decision asks once and does not call the function again for the same answer.
    EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace pellora::test
