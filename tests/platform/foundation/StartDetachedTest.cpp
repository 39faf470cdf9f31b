/*
 * Checks work started without anyone awaiting it, tied to the lifetime of a QObject. Its failure
 * can only be seen in the log, so a message handler collects the warnings. The other tests destroy
 * the context before the body starts and while it is paused.
 */
#include "platform/foundation/StartDetached.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/ManualMonotonicClock.h"
#include "tests/support/AsyncTestSupport.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

using namespace std::chrono_literals;
using pellora::startDetached;
using pellora::test::SampleError;
using pellora::test::spinTurns;
using pellora::test::spinUntil;

namespace {

// Collects warnings for the length of one test.
class WarningCapture {
public:
    // Qt has one message handler per process, so captures must end in reverse order of their start
    // for the right one to be restored. Meanwhile messages are not passed on to the previous
    // handler.
    WarningCapture() { previous_ = qInstallMessageHandler(&WarningCapture::handle); }
    ~WarningCapture() { qInstallMessageHandler(previous_); }
    // The handler is a plain function without an object, so the lines live in a static list. It
    // outlasts each capture, and a test has to clear it first.
    static QStringList& lines()
    {
        static QStringList list;
        return list;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == QtWarningMsg)
            lines().append(message);
    }
    QtMessageHandler previous_;
};

}  // namespace

TEST(StartDetachedTest, AFailureIsLoggedWithItsNames)
{
    WarningCapture capture;
    WarningCapture::lines().clear();
    QObject context;
    bool ran = false;
    startDetached(&context, "sample work", [&]() -> QCoro::Task<void> {
        ran = true;
        throw SampleError();
        // Never reached, but it makes the lambda a coroutine, so the exception arises in the
        // running task and not in the call.
        co_return;
    });
    EXPECT_FALSE(ran) << "starts on a later turn";
    ASSERT_TRUE(spinUntil([&] { return !WarningCapture::lines().isEmpty(); }));
    EXPECT_TRUE(ran);
    const QString line = WarningCapture::lines().join(QLatin1Char('\n'));
    EXPECT_TRUE(line.contains(QStringLiteral("sample work"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("SampleError"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("broken"))) << line.toStdString();
}

TEST(StartDetachedTest, AContextGoneBeforeTheStartRunsNothing)
{
    bool ran = false;
    {
        // The context dies at the end of this block, before any turn of the event loop could start
        // the body.
        QObject context;
        startDetached(&context, "never", [&]() -> QCoro::Task<void> {
            ran = true;
            co_return;
        });
    }
    spinTurns();
    EXPECT_FALSE(ran);
}

TEST(StartDetachedTest, DestroyingTheContextStopsTheRunningBody)
{
    pellora::ManualMonotonicClock clock;
    auto context = std::make_unique<QObject>();
    bool ended = false;
    bool stopped = false;
    startDetached(context.get(), "paused work", [&](std::stop_token token) -> QCoro::Task<void> {
        try {
            // The clock is never advanced, so only a stop can end this sleep.
            co_await clock.sleep(1h, token);
        } catch (const pellora::CancellationError&) {
            stopped = true;
        }
        ended = true;
    });
    ASSERT_TRUE(spinUntil([&] { return clock.sleeperCount() == 1; }));
    context.reset();
    // The body refers to locals of this test, so its end is awaited before they go.
    ASSERT_TRUE(spinUntil([&] { return ended; }));
    EXPECT_TRUE(stopped);
}
