#include "tools/ui-capture/ProcessGroupReaper.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace pellora::capture {

namespace {

[[noreturn]] void watch(int readEnd)
{
    // Only the closing pipe ends the watch: a terminal's or a test runner's signals go to the tool.
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE})
        ::signal(signal, SIG_IGN);
    for (;;) {
        char byte;
        const ssize_t got = ::read(readEnd, &byte, 1);
        if (got == 0 || (got < 0 && errno != EINTR))
            break;
    }
    ::kill(-::getpid(), SIGTERM);
    timespec grace{ProcessGroupReaper::graceMs / 1000, (ProcessGroupReaper::graceMs % 1000) * 1000000L};
    while (::nanosleep(&grace, &grace) != 0 && errno == EINTR) {}
    ::kill(-::getpid(), SIGKILL);
    ::_exit(0);
}

}  // namespace

ProcessGroupReaper::ProcessGroupReaper() : parent_(::getpid())
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        throw std::system_error(error, std::generic_category(), "fork");
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        ::close(ends[1]);
        watch(ends[0]);
    }
    // Both sides set the group, so a child started right away finds it.
    ::setpgid(pid, pid);
    ::close(ends[0]);
    watchdog_ = pid;
    pipe_ = ends[1];
}

ProcessGroupReaper::~ProcessGroupReaper()
{
    ::close(pipe_);
    int status = 0;
    while (::waitpid(watchdog_, &status, 0) < 0 && errno == EINTR) {}
}

void ProcessGroupReaper::joinFromChild() const
{
    ::setpgid(0, watchdog_);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The tool may have died between the fork and the prctl.
    if (::getppid() != parent_)
        ::_exit(127);
}

}  // namespace pellora::capture
