#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace pellora {

// A fixed set of worker threads for the kernels. `parallelFor` splits [0, count) into chunks of
// `grain` items taken dynamically by the workers and the calling thread; it returns when all
// are done. Workers spin briefly between jobs because a decode step issues hundreds of small ones.
// One job at a time: callers from several threads are serialised.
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
    // One parallelFor, on the caller's stack. Workers that wake up late find no chunk left and
    // never hold the caller up.
    struct Job {
        const void* context;
        Call call;
        std::size_t count;
        std::size_t grain;
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> done{0};
    };
    void run(std::size_t count, std::size_t grain, const void* context, Call call);
    void workerLoop();
    static void work(Job& job);

    std::vector<std::thread> workers_;
    std::mutex submitMutex_;
    std::mutex waitMutex_;
    std::condition_variable wake_;
    std::atomic<std::uint64_t> epoch_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<Job*> job_{nullptr};
    std::atomic<int> active_{0};  // workers that may be looking at job_
};

}  // namespace pellora
