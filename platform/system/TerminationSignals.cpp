/*
 * Moves signals out of the handler into ordinary code: install sets up the pipe and handlers,
 * onSignal adds a byte per signal, and drain collects them from the descriptor install returned.
 */
#include "platform/system/TerminationSignals.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace pellora::TerminationSignals {

namespace {

int writeEnd = -1;

void onSignal(int number)
{
    // The handler can interrupt code that is about to check errno, so a failed write must not
    // change it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    errno = saved;
}

}  // namespace

int install()
{
    // The static runs the lambda once; later calls get the same descriptor, or the same -1,
    // without a second attempt.
    static const int readEnd = [] {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return -1;
        // Set before the handlers go in, since a signal may arrive as soon as the first sigaction
        // returns.
        writeEnd = ends[1];
        struct sigaction action = {};
        action.sa_handler = &onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int number : {SIGTERM, SIGINT, SIGHUP})
            ::sigaction(number, &action, nullptr);
        return ends[0];
    }();
    return readEnd;
}

std::vector<int> drain(int readDescriptor)
{
    std::vector<int> numbers;
    std::array<unsigned char, 64> bytes;
    for (;;) {
        const ssize_t count = ::read(readDescriptor, bytes.data(), bytes.size());
        // An empty non-blocking pipe gives -1 with EAGAIN, which ends the loop; a blocking
        // descriptor would hang here instead.
        if (count <= 0) {
            if (count < 0 && errno == EINTR)
                continue;
            break;
        }
        numbers.insert(numbers.end(), bytes.begin(), bytes.begin() + count);
    }
    return numbers;
}

}  // namespace pellora::TerminationSignals
