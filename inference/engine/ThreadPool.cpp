#include "inference/engine/ThreadPool.h"

#include <algorithm>
#include <chrono>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace pellora {

namespace {

// Waiting for the other threads of a job: spin at first, then give the core away, because on a
// busy machine the thread we wait for may need this very core.
class Backoff {
public:
    void pause()
    {
        if (++rounds_ < 1024) {
            cpuRelaxOnce();
            return;
        }
        std::this_thread::yield();
    }

private:
    static void cpuRelaxOnce();
    unsigned rounds_ = 0;
};

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

void Backoff::cpuRelaxOnce()
{
    cpuRelax();
}

}  // namespace

std::size_t ThreadPool::defaultThreadCount()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

constexpr std::uint64_t pack(std::uint64_t begin, std::uint64_t end)
{
    return begin | (end << 32);
}
constexpr std::size_t beginOf(std::uint64_t bounds)
{
    return static_cast<std::size_t>(bounds & 0xFFFFFFFFu);
}
constexpr std::size_t endOf(std::uint64_t bounds)
{
    return static_cast<std::size_t>(bounds >> 32);
}
// Shares hold 32-bit bounds; longer jobs run as several.
constexpr std::size_t largestJob = std::size_t{1} << 31;

}  // namespace

ThreadPool::ThreadPool(std::size_t threads)
{
    const std::size_t extra = std::max<std::size_t>(threads, 1) - 1;
    shares_ = std::make_unique<Share[]>(extra + 1);
    workers_.reserve(extra);
    for (std::size_t i = 0; i < extra; ++i)
        workers_.emplace_back([this, i] { workerLoop(i + 1); });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(waitMutex_);
        stopping_ = true;
        epoch_.fetch_add(1);
    }
    wake_.notify_all();
    for (auto& worker : workers_)
        worker.join();
}

void ThreadPool::work(Job& job, std::size_t self)
{
    std::size_t processed = 0;
    std::atomic<std::uint64_t>& mine = shares_[self].bounds;
    do {
        std::uint64_t bounds = mine.load(std::memory_order_acquire);
        for (;;) {
            const std::size_t begin = beginOf(bounds);
            const std::size_t end = endOf(bounds);
            if (begin >= end)
                break;
            const std::size_t next = std::min(end, begin + job.grain);
            // Fails only when a thief has just shortened the share; then look again.
            if (!mine.compare_exchange_weak(bounds, pack(next, end), std::memory_order_acq_rel))
                continue;
            job.call(job.context, begin, next);
            processed += next - begin;
            bounds = mine.load(std::memory_order_acquire);
        }
    } while (steal(job, self));
    if (processed > 0)
        job.done.fetch_add(processed, std::memory_order_acq_rel);
}

// Moves the back half of the largest share left into this thread's own (empty) share. A share
// of under two grains is left to its owner, which finishes it sooner than a thief could start
// on it, unless the owner has not begun at all (its thread may not be running): then all of it
// is taken.
bool ThreadPool::steal(const Job& job, std::size_t self)
{
    const std::size_t participants = workers_.size() + 1;
    for (;;) {
        std::size_t victim = participants;
        std::uint64_t victimBounds = 0;
        std::size_t largest = 0;
        for (std::size_t i = 0; i < participants; ++i) {
            if (i == self)
                continue;
            const std::uint64_t bounds = shares_[i].bounds.load(std::memory_order_acquire);
            const std::size_t left = endOf(bounds) > beginOf(bounds) ? endOf(bounds) - beginOf(bounds) : 0;
            const bool begun = beginOf(bounds) != shareBegin(job.count, i, participants);
            if (left > largest && (left >= 2 * job.grain || !begun)) {
                largest = left;
                victim = i;
                victimBounds = bounds;
            }
        }
        if (victim == participants)
            return false;
        const std::size_t end = endOf(victimBounds);
        const std::size_t middle = end - (largest >= 2 * job.grain ? largest / 2 : largest);
        if (shares_[victim].bounds.compare_exchange_strong(victimBounds, pack(beginOf(victimBounds), middle),
                                                           std::memory_order_acq_rel)) {
            shares_[self].bounds.store(pack(middle, end), std::memory_order_release);
            return true;
        }
    }
}

void ThreadPool::run(std::size_t count, std::size_t grain, const void* context, Call call)
{
    if (count == 0)
        return;
    grain = std::max<std::size_t>(grain, 1);
    if (workers_.empty() || count <= grain) {
        call(context, 0, count);
        return;
    }
    if (count > largestJob) {
        // Each piece is a job of its own; the body sees the original indices.
        struct Piece {
            const void* context;
            Call call;
            std::size_t offset;
        };
        for (std::size_t offset = 0; offset < count; offset += largestJob) {
            const Piece piece{context, call, offset};
            run(std::min(largestJob, count - offset), grain, &piece,
                [](const void* p, std::size_t begin, std::size_t end) {
                    const auto& piece = *static_cast<const Piece*>(p);
                    piece.call(piece.context, piece.offset + begin, piece.offset + end);
                });
        }
        return;
    }
    std::lock_guard submit(submitMutex_);
    Job job{context, call, count, grain};
    const std::size_t participants = workers_.size() + 1;
    for (std::size_t i = 0; i < participants; ++i)
        shares_[i].bounds.store(pack(shareBegin(count, i, participants), shareBegin(count, i + 1, participants)),
                                std::memory_order_relaxed);
    job_.store(&job);
    {
        std::lock_guard lock(waitMutex_);
        epoch_.fetch_add(1);
    }
    wake_.notify_all();
    work(job, 0);
    Backoff backoff;
    while (job.done.load(std::memory_order_acquire) < count)
        backoff.pause();
    // A worker that saw the job registered in active_ before reading job_, so once job_ is
    // cleared and active_ is zero nobody can touch the job or the shares any more.
    job_.store(nullptr);
    while (active_.load() != 0)
        backoff.pause();
}

void ThreadPool::workerLoop(std::size_t self)
{
    std::uint64_t seen = 0;
    for (;;) {
        // Spin for a while: the next kernel of a decode step usually follows within microseconds,
        // and the next step within a millisecond (its sampling and set-up run on the calling
        // thread alone); a condition-variable wake-up costs more than either.
        const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        std::uint64_t current = epoch_.load(std::memory_order_acquire);
        while (current == seen && std::chrono::steady_clock::now() < spinUntil) {
            for (int i = 0; i < 64 && current == seen; ++i) {
                cpuRelax();
                current = epoch_.load(std::memory_order_acquire);
            }
        }
        if (current == seen) {
            std::unique_lock lock(waitMutex_);
            wake_.wait(lock, [&] { return epoch_.load(std::memory_order_acquire) != seen; });
            current = epoch_.load(std::memory_order_acquire);
        }
        seen = current;
        if (stopping_)
            return;
        active_.fetch_add(1);
        if (Job* job = job_.load())
            work(*job, self);
        active_.fetch_sub(1);
    }
}

}  // namespace pellora
