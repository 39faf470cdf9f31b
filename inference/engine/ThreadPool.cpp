#include "inference/engine/ThreadPool.h"

#include <algorithm>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

// How the pool stays fast on a busy machine. A decode step is over a hundred jobs of a few tens
// of microseconds each, so on an idle machine workers spin between jobs and a job's shares are
// taken up at once. On a machine busy with other work (in its own session, the scheduler gives
// each session a fair part of the cores, shared by all our threads), every one of our threads
// is off its core most of the time, and a job waited for each of them: at load 20 on 8 cores,
// 8 threads decoded 8-12 tokens/s against 35-55 for one thread. So:
// - the caller waits only for items that a thread has taken: a worker that has looked at a job
//   holds its slot, not the caller, and each thread counts its items on its own line per grain;
// - a remainder of a share that has not moved between two looks is taken from its owner;
// - a worker that finds itself descheduled while it spins stops spinning (for contendedHold)
//   and sleeps between jobs: spinning spends the process's part of the machine, and a thread
//   that has used up its time slices is the one preempted in the middle of a grain;
// - sleeping workers are woken one at a time, each by the one before while work is left that
//   nobody has begun, so a short job wakes few; the caller sleeps rather than yields for the last
//   grains of a job.
// With that (8 cores, other sessions' builds plus three of two busy threads each, load 10-13),
// 8 threads decode 65-92 tokens/s where they decoded 13-30, against 59-71 for one thread, and
// prefill 226-445 where they did 185-264 (one thread 192-209). Under heavier load still, decode
// at 8 threads comes out near one thread's, not above it: our part of the machine is then about
// one core.
namespace pellora {

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Sleeping on a word until it changes, and waking its sleeper, with no spinning or yielding of
// their own: the callers have spun already.
void sleepWhile(std::atomic<std::uint32_t>& word, std::uint32_t value)
{
#if defined(__linux__)
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
#else
    word.wait(value, std::memory_order_seq_cst);
#endif
}

void wake(std::atomic<std::uint32_t>& word)
{
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
#else
    word.notify_one();
#endif
}

// Workers spin this long after a job for the next one while the machine has cores to spare.
constexpr microseconds idleSpin{1000};
// A thread that finds this much time gone between two looks at the clock while it spun or
// yielded has been descheduled: other work wants the cores.
constexpr microseconds gapThreshold{100};
// How long workers then go without spinning before they try again.
constexpr milliseconds contendedHold{250};
// Rounds the caller spins for the last grains of a job before it sleeps.
constexpr unsigned callerSpin = 1024;
constexpr unsigned callerContendedSpin = 64;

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
constexpr std::size_t leftOf(std::uint64_t bounds)
{
    return endOf(bounds) > beginOf(bounds) ? endOf(bounds) - beginOf(bounds) : 0;
}
// Shares hold 32-bit bounds; longer jobs run as several.
constexpr std::size_t largestJob = std::size_t{1} << 31;
// A posted job is its number and its slot's index.
constexpr unsigned slotBits = 16;
constexpr std::size_t largestPool = (std::size_t{1} << slotBits) - 1;

}  // namespace

std::size_t ThreadPool::defaultThreadCount()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

ThreadPool::ThreadPool(std::size_t threads, Checkpoint checkpoint) : checkpoint_(std::move(checkpoint))
{
    const std::size_t participants = std::clamp<std::size_t>(threads, 1, largestPool);
    slotCount_ = participants;  // one more than there are workers
    slots_ = std::make_unique<Slot[]>(slotCount_);
    sleepers_ = std::make_unique<Sleeper[]>(participants);
    for (std::size_t s = 0; s < slotCount_; ++s)
        slots_[s].shares = std::make_unique<Share[]>(participants);
    workers_.reserve(participants - 1);
    for (std::size_t i = 1; i < participants; ++i)
        workers_.emplace_back([this, i] { workerLoop(i); });
}

ThreadPool::~ThreadPool()
{
    stopping_.store(true, std::memory_order_seq_cst);
    for (std::size_t i = 1; i < size(); ++i) {
        sleepers_[i].bell.fetch_add(1, std::memory_order_seq_cst);
        wake(sleepers_[i].bell);
    }
    for (auto& worker : workers_)
        worker.join();
}

bool ThreadPool::contended(TimePoint now) const
{
    return now.time_since_epoch().count() < contendedUntil_.load(std::memory_order_relaxed);
}

void ThreadPool::noteContention(TimePoint now)
{
    contendedUntil_.store((now + contendedHold).time_since_epoch().count(), std::memory_order_relaxed);
}

void ThreadPool::work(Slot& slot, std::size_t self)
{
    const Call call = slot.call.load(std::memory_order_relaxed);
    const void* context = slot.context.load(std::memory_order_relaxed);
    const std::size_t grain = slot.grain.load(std::memory_order_relaxed);
    std::atomic<std::uint64_t>& mine = slot.shares[self].bounds;
    std::atomic<std::size_t>& done = slot.shares[self].done;
    do {
        for (;;) {
            std::uint64_t bounds = mine.load(std::memory_order_acquire);
            if (checkpoint_) {
                checkpoint_(self, std::min(beginOf(bounds), endOf(bounds)));
                bounds = mine.load(std::memory_order_acquire);
            }
            std::size_t begin = 0;
            std::size_t next = 0;
            // Fails only when a thief has just shortened the share; then look again.
            do {
                begin = beginOf(bounds);
                next = std::min(endOf(bounds), begin + grain);
            } while (begin < next
                     && !mine.compare_exchange_weak(bounds, pack(next, endOf(bounds)), std::memory_order_acq_rel));
            if (begin >= next)
                break;
            call(context, begin, next);
            // Counted at once, on this thread's own line: a thread descheduled before its next
            // grain must not keep the job open.
            done.store(done.load(std::memory_order_relaxed) + (next - begin), std::memory_order_seq_cst);
            if (slot.callerAsleep.load(std::memory_order_seq_cst)
                && doneItems(slot) == slot.count.load(std::memory_order_relaxed)
                && slot.closed.exchange(1, std::memory_order_seq_cst) == 0)
                wake(slot.closed);
        }
    } while (steal(slot, self));
}

// Moves the back half of the largest share left into this thread's own (empty) share. A share
// of under two grains is left to its owner, which finishes it sooner than a thief could start
// on it, while the owner is seen to work on it; a remainder that has not moved between two
// looks (its owner may not be running), or a share not begun at all, is taken whole.
bool ThreadPool::steal(Slot& slot, std::size_t self)
{
    const std::size_t participants = size();
    const std::size_t count = slot.count.load(std::memory_order_relaxed);
    const std::size_t grain = slot.grain.load(std::memory_order_relaxed);
    std::size_t watched = participants;
    std::uint64_t watchedBounds = 0;
    for (;;) {
        std::size_t victim = participants;
        std::uint64_t victimBounds = 0;
        std::size_t largest = 0;
        std::size_t remainder = participants;
        std::uint64_t remainderBounds = 0;
        for (std::size_t i = 0; i < participants; ++i) {
            if (i == self)
                continue;
            const std::uint64_t bounds = slot.shares[i].bounds.load(std::memory_order_acquire);
            const std::size_t left = leftOf(bounds);
            if (left == 0)
                continue;
            const bool begun = beginOf(bounds) != shareBegin(count, i, participants);
            if (left >= 2 * grain || !begun) {
                if (left > largest) {
                    largest = left;
                    victim = i;
                    victimBounds = bounds;
                }
            } else if (remainder == participants) {
                remainder = i;
                remainderBounds = bounds;
            }
        }
        if (victim == participants) {
            if (remainder == participants)
                return false;
            if (remainder != watched || remainderBounds != watchedBounds) {
                watched = remainder;
                watchedBounds = remainderBounds;
                for (int i = 0; i < 32; ++i)
                    cpuRelax();
                continue;
            }
            victim = remainder;
            victimBounds = remainderBounds;
            largest = leftOf(remainderBounds);
        }
        const std::size_t end = endOf(victimBounds);
        const std::size_t middle = end - (largest >= 2 * grain ? largest / 2 : largest);
        if (slot.shares[victim].bounds.compare_exchange_strong(victimBounds, pack(beginOf(victimBounds), middle),
                                                               std::memory_order_acq_rel)) {
            slot.shares[self].bounds.store(pack(middle, end), std::memory_order_release);
            return true;
        }
    }
}

// A slot no worker is looking at. Clearing its job first keeps workers that arrive from now on
// out of it; a worker already counted in `users` may still be reading its shares.
std::size_t ThreadPool::freeSlot()
{
    for (std::size_t i = 0;; ++i) {
        const std::size_t s = (lastSlot_ + i) % slotCount_;
        slots_[s].job.store(0, std::memory_order_seq_cst);
        if (slots_[s].users.load(std::memory_order_seq_cst) == 0)
            return lastSlot_ = s;
    }
}

std::size_t ThreadPool::doneItems(const Slot& slot) const
{
    std::size_t done = 0;
    for (std::size_t i = 0; i < size(); ++i)
        done += slot.shares[i].done.load(std::memory_order_seq_cst);
    return done;
}

void ThreadPool::waitForDone(Slot& slot, std::size_t count)
{
    // Spin at first, then sleep until the thread with the last grain wakes us: on a busy machine
    // the thread we wait for may need this very core, or our process's share of the machine.
    const unsigned spin = contended(SteadyClock::now()) ? callerContendedSpin : callerSpin;
    for (unsigned rounds = 0; rounds < spin; ++rounds) {
        if (doneItems(slot) >= count)
            return;
        cpuRelax();
    }
    slot.callerAsleep.store(true, std::memory_order_seq_cst);
    while (doneItems(slot) < count)
        sleepWhile(slot.closed, 0);
    slot.callerAsleep.store(false, std::memory_order_relaxed);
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
    const std::size_t index = freeSlot();
    Slot& slot = slots_[index];
    const std::uint64_t number = ++jobs_;
    slot.context.store(context, std::memory_order_relaxed);
    slot.call.store(call, std::memory_order_relaxed);
    slot.count.store(count, std::memory_order_relaxed);
    slot.grain.store(grain, std::memory_order_relaxed);
    slot.closed.store(0, std::memory_order_relaxed);
    const std::size_t participants = size();
    for (std::size_t i = 0; i < participants; ++i) {
        slot.shares[i].bounds.store(pack(shareBegin(count, i, participants), shareBegin(count, i + 1, participants)),
                                    std::memory_order_relaxed);
        slot.shares[i].done.store(0, std::memory_order_relaxed);
    }
    slot.job.store(number, std::memory_order_release);
    const std::uint64_t posted = number << slotBits | index;
    posted_.store(posted, std::memory_order_seq_cst);
    recruit(0, posted);
    work(slot, 0);
    waitForDone(slot, count);
}

// The next job posted after `seen`: spin for it a while, then sleep. Spinning stops at once when
// this thread is seen to have been descheduled: the cores are wanted, and a worker that spins
// between jobs then uses up its time slices and is more often preempted in the middle of one.
std::uint64_t ThreadPool::awaitPost(std::size_t self, std::uint64_t seen)
{
    const auto start = SteadyClock::now();
    const auto budget = contended(start) ? microseconds(0) : idleSpin;
    auto last = start;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            const std::uint64_t posted = posted_.load(std::memory_order_acquire);
            if (posted != seen || stopping_.load(std::memory_order_relaxed))
                return posted;
            cpuRelax();
        }
        const auto now = SteadyClock::now();
        if (now - last > gapThreshold) {
            noteContention(now);
            break;
        }
        if (now - start >= budget)
            break;
        last = now;
    }
    // Whoever posts a job or recruits for one rings the bell of a worker it sees asleep, after
    // posting; this thread says it is asleep before it looks at posted_ for the last time.
    Sleeper& sleeper = sleepers_[self];
    asleep_.fetch_add(1, std::memory_order_seq_cst);
    for (;;) {
        const std::uint32_t bell = sleeper.bell.load(std::memory_order_seq_cst);
        sleeper.asleep.store(true, std::memory_order_seq_cst);
        const std::uint64_t posted = posted_.load(std::memory_order_seq_cst);
        if (posted != seen || stopping_.load(std::memory_order_seq_cst)) {
            sleeper.asleep.store(false, std::memory_order_relaxed);
            asleep_.fetch_sub(1, std::memory_order_relaxed);
            return posted;
        }
        sleepWhile(sleeper.bell, bell);
    }
}

// Wakes one sleeping worker after `from` that has not taken up job `posted` yet.
void ThreadPool::recruit(std::size_t from, std::uint64_t posted)
{
    if (asleep_.load(std::memory_order_seq_cst) == 0)
        return;
    const std::size_t participants = size();
    for (std::size_t k = 1; k < participants; ++k) {
        const std::size_t i = (from + k) % participants;
        if (i == 0)
            continue;
        Sleeper& sleeper = sleepers_[i];
        if (sleeper.asleep.load(std::memory_order_seq_cst) && sleeper.seen.load(std::memory_order_relaxed) != posted
            && sleeper.asleep.exchange(false, std::memory_order_seq_cst)) {
            sleeper.bell.fetch_add(1, std::memory_order_seq_cst);
            wake(sleeper.bell);
            return;
        }
    }
}

bool ThreadPool::hasUnbegunShare(const Slot& slot, std::size_t self) const
{
    const std::size_t participants = size();
    const std::size_t count = slot.count.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < participants; ++i) {
        if (i == self)
            continue;
        const std::uint64_t bounds = slot.shares[i].bounds.load(std::memory_order_relaxed);
        if (leftOf(bounds) > 0 && beginOf(bounds) == shareBegin(count, i, participants))
            return true;
    }
    return false;
}

void ThreadPool::workerLoop(std::size_t self)
{
    std::uint64_t seen = 0;
    for (;;) {
        seen = awaitPost(self, seen);
        if (stopping_)
            return;
        // Counted in users before the job is checked, so that the caller, which clears the job
        // before it checks users, never reuses a slot under this thread.
        Slot& slot = slots_[seen & largestPool];
        slot.users.fetch_add(1, std::memory_order_seq_cst);
        if (slot.job.load(std::memory_order_seq_cst) == seen >> slotBits) {
            sleepers_[self].seen.store(seen, std::memory_order_relaxed);
            // More hands, while there is work nobody has begun.
            if (hasUnbegunShare(slot, self))
                recruit(self, seen);
            work(slot, self);
        }
        slot.users.fetch_sub(1, std::memory_order_release);
    }
}

}  // namespace pellora
