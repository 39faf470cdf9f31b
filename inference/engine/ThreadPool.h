#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pellora {

// A fixed set of worker threads for the kernels. `parallelFor` gives the calling thread and each
// worker one contiguous share of [0, count), which it works through `grain` items at a time;
// a thread that runs out takes the back half of the largest share left. It returns when all
// items are done, and waits for no thread that holds none of them: a worker that is not running
// (descheduled on a busy machine) leaves its share to the others and never holds the caller up.
// Shares keep each thread on one stream of memory and off shared counters (contended across
// cores they cost more than a small kernel); taking halves evens out threads that run slower.
// Workers spin briefly between jobs because a decode step issues hundreds of small ones, unless
// the machine's cores are wanted by other work. One job at a time: callers from several threads
// are serialised.
class ThreadPool {
public:
    // Called by a thread taking part in a job before each grain it takes from its own share:
    // `participant` is 0 for the calling thread and i for worker i, `next` the first index of
    // what is left of its share (its end when nothing is). Tests stop a thread here, as if it
    // had been descheduled.
    using Checkpoint = std::function<void(std::size_t participant, std::size_t next)>;

    explicit ThreadPool(std::size_t threads = defaultThreadCount(), Checkpoint checkpoint = {});
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    static std::size_t defaultThreadCount();
    std::size_t size() const { return workers_.size() + 1; }

    template <typename F>
    void parallelFor(std::size_t count, std::size_t grain, const F& body)
    {
        run(count, grain, &body, [](const void* context, std::size_t begin, std::size_t end) {
            (*static_cast<const F*>(context))(begin, end);
        });
    }

private:
    using Call = void (*)(const void*, std::size_t, std::size_t);
    // The share of [0, count) that participant `participant` of `participants` starts with.
    static std::size_t shareBegin(std::size_t count, std::size_t participant, std::size_t participants)
    {
        return count * participant / participants;
    }
    // One thread's share: begin in the low half, end in the high half, and the items this thread
    // has done, on a line of its own.
    struct alignas(64) Share {
        std::atomic<std::uint64_t> bounds{0};
        std::atomic<std::size_t> done{0};
    };
    // Where one parallelFor lives while it runs. A worker that has looked at a job keeps its
    // slot from being reused until it has left, so the caller never waits for it: the next
    // job takes another slot. There is one slot more than there are workers, so one is free.
    struct Slot {
        alignas(64) std::atomic<std::uint64_t> job{0};  // the job it carries; 0 while free or being set up
        std::atomic<const void*> context{nullptr};
        std::atomic<Call> call{nullptr};
        std::atomic<std::size_t> count{0};
        std::atomic<std::size_t> grain{1};
        alignas(64) std::atomic<std::size_t> done{0};
        std::atomic<std::uint32_t> closed{0};   // set by whoever completes the job
        std::atomic<bool> callerAsleep{false};  // the caller waits on `closed`
        alignas(64) std::atomic<int> users{0};  // workers that may be looking at it
        std::unique_ptr<Share[]> shares;        // [0] the calling thread, [i] worker i
    };
    // How a worker sleeps between jobs: on `bell`, rung by whoever wants it for a job.
    struct alignas(64) Sleeper {
        std::atomic<std::uint32_t> bell{0};
        std::atomic<bool> asleep{false};
        std::atomic<std::uint64_t> seen{0};  // the latest job it has taken up
    };
    using TimePoint = std::chrono::steady_clock::time_point;

    void run(std::size_t count, std::size_t grain, const void* context, Call call);
    std::size_t freeSlot();
    void workerLoop(std::size_t self);
    std::uint64_t awaitPost(std::size_t self, std::uint64_t seen);
    void recruit(std::size_t from, std::uint64_t posted);
    bool hasUnbegunShare(const Slot& slot, std::size_t self) const;
    void work(Slot& slot, std::size_t self);
    bool steal(Slot& slot, std::size_t self);
    void waitForDone(Slot& slot, std::size_t count);
    std::size_t doneItems(const Slot& slot) const;
    bool contended(TimePoint now) const;
    void noteContention(TimePoint now);

    Checkpoint checkpoint_;
    std::vector<std::thread> workers_;
    std::unique_ptr<Slot[]> slots_;
    std::size_t slotCount_ = 0;
    std::size_t lastSlot_ = 0;  // under submitMutex_
    std::uint64_t jobs_ = 0;    // under submitMutex_
    std::mutex submitMutex_;
    std::unique_ptr<Sleeper[]> sleepers_;   // [i] worker i; [0] unused
    std::atomic<std::uint64_t> posted_{0};  // the latest job's number and slot
    std::atomic<int> asleep_{0};            // workers that are or may be asleep
    std::atomic<bool> stopping_{false};
    // Until when workers sleep between jobs instead of spinning, in steady-clock ticks.
    std::atomic<std::int64_t> contendedUntil_{0};
};

}  // namespace pellora
