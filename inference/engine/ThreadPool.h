#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pellora {

// A fixed set of worker threads for the kernels. `parallelFor` gives the calling thread and each
// worker one contiguous share of [0, count), which it works through `grain` items at a time;
// a thread that runs out takes the back half of the largest share left. It returns when all
// items are done. Shares keep each thread on one stream of memory and off shared counters
// (contended across cores they cost more than a small kernel); taking halves evens out threads
// that run slower. Workers spin briefly between jobs because a decode step issues hundreds of
// small ones. One job at a time: callers from several threads are serialised.
class ThreadPool {
public:
    explicit ThreadPool(std::size_t threads = defaultThreadCount());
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
    // One thread's share: begin in the low half, end in the high half, on a line of its own.
    struct alignas(64) Share {
        std::atomic<std::uint64_t> bounds{0};
    };
    // One parallelFor, on the caller's stack. Workers that wake up late find no chunk left and
    // never hold the caller up.
    struct Job {
        const void* context;
        Call call;
        std::size_t count;
        std::size_t grain;
        alignas(64) std::atomic<std::size_t> done{0};
    };
    void run(std::size_t count, std::size_t grain, const void* context, Call call);
    void workerLoop(std::size_t self);
    void work(Job& job, std::size_t self);
    bool steal(const Job& job, std::size_t self);

    std::vector<std::thread> workers_;
    std::unique_ptr<Share[]> shares_;  // [0] the calling thread, [i] worker i
    std::mutex submitMutex_;
    std::mutex waitMutex_;
    std::condition_variable wake_;
    std::atomic<std::uint64_t> epoch_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<Job*> job_{nullptr};
    std::atomic<int> active_{0};  // workers that may be looking at job_
};

}  // namespace pellora
