#include "inference/engine/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace pellora {
namespace {

// Holds the threads that reach it until it is opened.
class Gate {
public:
    void wait()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
    }
    void open()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Runs `jobs` on a thread of its own; a pool that waits for a stopped thread never returns, so
// the test gives up (and lets the stopped thread go) instead of hanging.
void expectToFinish(const std::function<void()>& jobs, Gate& release)
{
    auto finished = std::async(std::launch::async, jobs);
    if (finished.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        release.open();
        finished.wait();
        FAIL() << "a job waited for a thread that was not running";
    }
    finished.get();
}

// Every index of a job exactly once; `first` runs before the grain at index 0.
void expectCovered(ThreadPool& pool, std::size_t count, std::size_t grain, const std::function<void()>& first = {})
{
    std::vector<std::atomic<int>> hits(count);
    pool.parallelFor(count, grain, [&](std::size_t begin, std::size_t end) {
        if (begin == 0 && first)
            first();
        for (std::size_t i = begin; i < end; ++i)
            hits[i].fetch_add(1);
    });
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(hits[i].load(), 1) << "index " << i << " of " << count;
}

// A thread stopped at a checkpoint, as if descheduled there: `where` picks the participant and
// the point of its share at which it stops, once.
struct Stall {
    std::function<bool(std::size_t participant, std::size_t next)> where;
    std::atomic<bool> armed{true};
    std::atomic<bool> stopped{false};
    Gate release;

    ThreadPool::Checkpoint checkpoint()
    {
        return [this](std::size_t participant, std::size_t next) {
            if (where(participant, next) && armed.exchange(false)) {
                stopped = true;
                release.wait();
            }
        };
    }
};

TEST(ThreadPoolTest, AThreadStoppedInAJobHoldsUpNoJobThatItHoldsNoItemOf)
{
    struct Case {
        const char* name;
        std::size_t threads;
        std::size_t count;
        std::size_t grain;
        std::function<bool(std::size_t, std::size_t)> where;
    };
    const std::vector<Case> cases{
        // A worker that has taken up a job and stops before its first grain: the caller must
        // not wait for it to leave.
        {"after joining", 4, 64, 1, [](std::size_t participant, std::size_t) { return participant == 2; }},
        // Worker 1 owns [3, 6), has done [3, 5) and stops before the last item: a remainder of
        // under two grains that must be taken from it.
        {"with a remainder", 2, 6, 2,
         [](std::size_t participant, std::size_t next) { return participant == 1 && next == 5; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stall stall;
        stall.where = c.where;
        ThreadPool pool(c.threads, stall.checkpoint());
        expectToFinish(
            [&] {
                // The caller holds back at its first grain until the worker has stopped (a late
                // worker is woken, and its share not taken from it, while the caller is busy);
                // then the job must finish without it.
                expectCovered(pool, c.count, c.grain, [&] {
                    while (!stall.stopped)
                        std::this_thread::yield();
                });
                // Later jobs, while it is still stopped.
                for (int job = 0; job < 200; ++job)
                    expectCovered(pool, c.count, c.grain);
            },
            stall.release);
        stall.release.open();
        // And once it runs again.
        expectCovered(pool, c.count, c.grain);
    }
}

TEST(ThreadPoolTest, ThreadsDelayedAtRandomRunOnlyGrainsOfTheJobInHand)
{
    // A thread that lags behind must never run a grain of a job that has finished, nor of a later
    // one, which may be set up in the very slot it looked at. Two callers, serialised by the pool;
    // each body checks that its caller is still inside that job.
    std::atomic<bool> foreign{false};
    ThreadPool pool(4, [](std::size_t participant, std::size_t next) {
        thread_local unsigned calls = 0;
        if ((++calls + participant + next) % 5 == 0)
            std::this_thread::yield();
    });
    auto caller = [&](unsigned seed) {
        std::atomic<std::uint64_t> live{0};
        for (unsigned job = 0; job < 1500; ++job) {
            const std::size_t count = 2 + (job * 37 + seed) % 300;
            const std::size_t grain = 1 + (job + seed) % 5;
            const std::uint64_t token = std::uint64_t{job} + 1;
            std::vector<std::atomic<int>> hits(count);
            live = token;
            pool.parallelFor(count, grain, [&, token](std::size_t begin, std::size_t end) {
                if (live.load() != token || end > count)
                    foreign = true;
                for (std::size_t i = begin; i < end && i < count; ++i)
                    hits[i].fetch_add(1);
            });
            live = 0;
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_EQ(hits[i].load(), 1) << "caller " << seed << " job " << job << " index " << i;
        }
    };
    std::thread other(caller, 1);
    caller(2);
    other.join();
    EXPECT_FALSE(foreign.load());
}

}  // namespace
}  // namespace pellora
