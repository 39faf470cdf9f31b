#pragma once

#include <vector>

namespace pellora {

// SIGTERM, SIGINT and SIGHUP turned into bytes on a pipe that the event loop watches. The handler
// only writes the signal number to the pipe (async-signal-safe); everything else happens when the
// main thread reads it. The pipe is O_CLOEXEC and non-blocking, so no child process inherits it and
// a full pipe never blocks the handler.
namespace TerminationSignals {

// Installs the handlers once per process and returns the pipe's read end; -1 when the pipe cannot
// be made (the default dispositions then stay).
int install();
// The signal numbers waiting on the read end, without blocking.
std::vector<int> drain(int readDescriptor);

}  // namespace TerminationSignals

}  // namespace pellora
