/*
 * Checks that a request to quit, by signal, by shortcut or by direct call, asks the delegate once
 * and that its answer picks the way out. Counters replace the real exits, so the test process
 * survives each outcome. Because the answer comes from a coroutine, the tests spin the event loop
 * between a request and its checks. The last test holds the answer back to see what further
 * requests do in the meantime.
 */
#include "PelloraMac/Shell/QuitCoordinator.h"

#include "PelloraMac/Shell/CompanionQuitDelegate.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/RawValue.h"
#include "platform/system/TerminationSignals.h"
#include "tests/support/AsyncTestSupport.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <csignal>
#include <gtest/gtest.h>

namespace pellora {
namespace {

class AnsweringDelegate final : public CompanionQuitDelegate {
public:
    CompanionShutdownResult answer = CompanionShutdownResult::drained;
    int asked = 0;

    QCoro::Task<CompanionShutdownResult> applicationShouldTerminate() override
    {
        ++asked;
        co_return answer;
    }
};

struct Exits {
    int orderly = 0;
    int immediate = 0;
};

// The closures keep a reference to the counters, so these must outlive the coordinator that
// receives the closures.
QuitCoordinator::Exits counting(Exits& exits)
{
    return {[&exits] { ++exits.orderly; }, [&exits] { ++exits.immediate; }};
}

TEST(QuitCoordinatorTest, EveryRequestReachesTheDelegateAndItsAnswerDecides)
{
    // The handlers are installed once, and the same descriptor is then watched by each coordinator
    // of the loop in turn.
    const int pipe = TerminationSignals::install();
    ASSERT_GE(pipe, 0);
    struct Case {
        const char* name;
        std::function<void(QWidget&)> request;
    };
    const std::vector<Case> requests = {
        {"SIGTERM", [](QWidget&) { std::raise(SIGTERM); }},
        {"SIGINT", [](QWidget&) { std::raise(SIGINT); }},
        {"quit shortcut", [](QWidget& window) { QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier); }},
    };
    for (const Case& request : requests) {
        for (const auto answer : {CompanionShutdownResult::drained, CompanionShutdownResult::durableRestart,
                                  CompanionShutdownResult::blocked}) {
            SCOPED_TRACE(std::string(request.name) + " answered " + std::string(rawName(answer)));
            Exits exits;
            AnsweringDelegate delegate;
            delegate.answer = answer;
            // Declared after the counters and the delegate it points to, so it is destroyed before
            // them.
            QuitCoordinator quit(counting(exits));
            quit.setDelegate(&delegate);
            quit.watchSignals(pipe);
            QWidget window;
            quit.installShortcut(&window);
            window.show();
            // Qt delivers a window's shortcut only while that window is active, so Ctrl+Q would be
            // lost without these waits.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            QApplication::setActiveWindow(&window);
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

            request.request(window);
            ASSERT_TRUE(test::spinUntil([&] { return delegate.asked == 1; }));
            // The extra turns let the answer take effect and give a request that was wrongly
            // delivered twice the time to show.
            test::spinTurns(10);
            EXPECT_EQ(delegate.asked, 1);
            // Drained leads to the orderly exit, durableRestart to the immediate one, and blocked
            // to neither.
            EXPECT_EQ(exits.orderly, answer == CompanionShutdownResult::drained ? 1 : 0);
            EXPECT_EQ(exits.immediate, answer == CompanionShutdownResult::durableRestart ? 1 : 0);
            // A refusal keeps the app running and the next request asks again.
            EXPECT_EQ(quit.isAnswering(), answer != CompanionShutdownResult::blocked);
        }
    }
}

TEST(QuitCoordinatorTest, WithoutADelegateTheAppQuitsInOrder)
{
    Exits exits;
    QuitCoordinator quit(counting(exits));
    quit.requestQuit();
    // The second request must not run the exit again.
    quit.requestQuit();
    EXPECT_EQ(exits.orderly, 1);
    EXPECT_EQ(exits.immediate, 0);
}

TEST(QuitCoordinatorTest, RequestsWhileTheDelegateAnswersJoinTheOneRequest)
{
    class Waiting final : public CompanionQuitDelegate {
    public:
        int asked = 0;
        Completion<CompanionShutdownResult> reply;
        QCoro::Task<CompanionShutdownResult> applicationShouldTerminate() override
        {
            ++asked;
            // The task stays suspended here until the test completes the reply, which keeps the
            // coordinator answering for as long as the test needs.
            co_return co_await reply.wait();
        }
    } delegate;
    Exits exits;
    QuitCoordinator quit(counting(exits));
    quit.setDelegate(&delegate);
    quit.requestQuit();
    test::spinTurns(5);
    quit.requestQuit();
    test::spinTurns(5);
    EXPECT_EQ(delegate.asked, 1);
    // The refusal ends the joined request, so the next one asks anew: two requests before it count
    // as one, and the one after it makes two.
    delegate.reply.complete(CompanionShutdownResult::blocked);
    ASSERT_TRUE(test::spinUntil([&] { return !quit.isAnswering(); }));
    quit.requestQuit();
    test::spinTurns(5);
    EXPECT_EQ(delegate.asked, 2);
    delegate.asked = 0;
}

}  // namespace
}  // namespace pellora
