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

ThreadPool::ThreadPool(std::size_t threads)
{
    const std::size_t extra = std::max<std::size_t>(threads, 1) - 1;
    workers_.reserve(extra);
    for (std::size_t i = 0; i < extra; ++i)
        workers_.emplace_back([this] { workerLoop(); });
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

void ThreadPool::work(Job& job)
{
    for (;;) {
        const std::size_t begin = job.next.fetch_add(job.grain);
        if (begin >= job.count)
            break;
        const std::size_t end = std::min(job.count, begin + job.grain);
        job.call(job.context, begin, end);
        job.done.fetch_add(end - begin, std::memory_order_acq_rel);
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
    std::lock_guard submit(submitMutex_);
    Job job{context, call, count, grain};
    job_.store(&job);
    {
        std::lock_guard lock(waitMutex_);
        epoch_.fetch_add(1);
    }
    wake_.notify_all();
    work(job);
    Backoff backoff;
    while (job.done.load(std::memory_order_acquire) < count)
        backoff.pause();
    // A worker that saw the job registered in active_ before reading job_, so once job_ is
    // cleared and active_ is zero nobody can touch the job on this stack any more.
    job_.store(nullptr);
    while (active_.load() != 0)
        backoff.pause();
}

void ThreadPool::workerLoop()
{
    std::uint64_t seen = 0;
    for (;;) {
        // Spin for a short while: the next kernel of a decode step usually follows within
        // microseconds, and a condition-variable wake-up costs more than that.
        const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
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
            work(*job);
        active_.fetch_sub(1);
    }
}

}  // namespace pellora
