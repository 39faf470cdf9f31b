/*
 * Checks that settled turns the end of a task into a value that can be inspected: a result, an
 * error or a cancellation. Small coroutines produce each ending, and wrappers await the settled
 * form so that the tests can read the outcome.
 */
#include "platform/foundation/Settled.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/ExceptionMatch.h"
#include "tests/support/AsyncTestSupport.h"

#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>

using namespace pellora;
using pellora::test::awaitTask;

namespace {

// The result is move-only, so a copy anywhere on its way to the test would not compile.
QCoro::Task<std::unique_ptr<std::string>> makeText(bool fail)
{
    if (fail)
        throw std::runtime_error("broken");
    co_return std::make_unique<std::string>("text");
}

QCoro::Task<void> finish(bool cancel)
{
    if (cancel)
        throw CancellationError();
    // Makes this function a coroutine, so the exception above is kept in the task instead of
    // leaving the call.
    co_return;
}

QCoro::Task<Settled<std::unique_ptr<std::string>>> settleText(bool fail)
{
    auto making = settled(makeText(fail));
    co_return co_await std::move(making);
}

QCoro::Task<Settled<void>> settleFinish(bool cancel)
{
    auto finishing = settled(finish(cancel));
    co_return co_await std::move(finishing);
}

}  // namespace

TEST(SettledTest, AValueOrTheThrownErrorComesBackWithoutThrowing)
{
    const auto made = awaitTask(settleText(false));
    ASSERT_TRUE(made.succeeded());
    // The first * opens the outcome, the second the unique_ptr.
    EXPECT_EQ(**made, "text") << "a move-only value is handed over";

    const auto broken = awaitTask(settleText(true));
    EXPECT_FALSE(broken.succeeded());
    EXPECT_FALSE(broken.value.has_value());
    ASSERT_NE(as<std::runtime_error>(broken.error), nullptr);
    EXPECT_STREQ(as<std::runtime_error>(broken.error)->what(), "broken");

    EXPECT_TRUE(awaitTask(settleFinish(false)).succeeded());
    EXPECT_TRUE(isCancellation(awaitTask(settleFinish(true)).error)) << "a cancellation is an outcome like any other";
}
