#include "platform/foundation/SecureRandom.h"

#include <QRandomGenerator>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sys/random.h>

namespace pellora::SecureRandom {

namespace {

// Fills `buffer` from the kernel's generator; false when it cannot be asked (a kernel without
// getrandom, or a seccomp filter that refuses it).
bool fillFromKernel(unsigned char* buffer, size_t count)
{
    while (count > 0) {
        const ssize_t got = getrandom(buffer, count, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        buffer += got;
        count -= size_t(got);
    }
    return true;
}

void fillFromQt(unsigned char* buffer, size_t count)
{
    auto* generator = QRandomGenerator::system();
    while (count > 0) {
        const quint32 word = generator->generate();
        const size_t take = qMin<size_t>(4, count);
        std::memcpy(buffer, &word, take);
        buffer += take;
        count -= take;
    }
}

void fill(unsigned char* buffer, size_t count)
{
    if (!fillFromKernel(buffer, count))
        fillFromQt(buffer, count);
}

// Bumped in the child of every fork: a pool the child inherited holds the bytes its parent will
// also hand out, so it is never used there.
std::atomic<quint64> forkGeneration{0};

void registerForkHandler()
{
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1); }); });
}

// Each draw of the hardware generator, which the system source uses where the processor has one,
// costs about half a microsecond per four bytes, and a kernel call about as much for any short
// read: a record's identifier cost more than the rest of making the record. So small draws come
// from a block read from the kernel at once, per thread; a byte handed out is wiped from it.
class Pool {
public:
    static constexpr size_t size = 512;

    ~Pool() { explicit_bzero(bytes_, sizeof bytes_); }

    void take(unsigned char* out, size_t count)
    {
        const quint64 generation = forkGeneration.load(std::memory_order_relaxed);
        if (generation != generation_) {
            explicit_bzero(bytes_, sizeof bytes_);
            left_ = 0;
            generation_ = generation;
        }
        while (count > 0) {
            if (left_ == 0) {
                fill(bytes_, size);
                left_ = size;
            }
            const size_t take = qMin(count, left_);
            unsigned char* from = bytes_ + (size - left_);
            std::memcpy(out, from, take);
            explicit_bzero(from, take);
            left_ -= take;
            out += take;
            count -= take;
        }
    }

private:
    unsigned char bytes_[size];
    size_t left_ = 0;
    quint64 generation_ = 0;
};

void draw(void* out, size_t count)
{
    registerForkHandler();
    auto* bytes = static_cast<unsigned char*>(out);
    if (count > Pool::size / 4) {
        fill(bytes, count);
        return;
    }
    thread_local Pool pool;
    pool.take(bytes, count);
}

}  // namespace

QByteArray bytes(qsizetype count)
{
    QByteArray result(count, Qt::Uninitialized);
    draw(result.data(), size_t(count));
    return result;
}

quint64 uint64()
{
    quint64 value = 0;
    draw(&value, sizeof value);
    return value;
}

quint32 uniform(quint32 upperBound)
{
    Q_ASSERT(upperBound > 0);
    // Reject the top partial copy of the range so that every result is equally likely.
    const quint32 limit = quint32(0x100000000ull - 0x100000000ull % upperBound - 1);
    for (;;) {
        quint32 value = 0;
        draw(&value, sizeof value);
        if (value <= limit)
            return value % upperBound;
    }
}

}  // namespace pellora::SecureRandom
