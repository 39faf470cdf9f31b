#pragma once

namespace pellora {

// Code that is used from the main thread only (the record layer, the library repositories, the
// stores and services whose header says so) calls this at its entry points, naming the operation.
// Any other thread, or a process without an application object, is a programming error and aborts,
// also in release builds: a silent data race would corrupt state that is never locked.
void requireMainThread(const char* operation);

}  // namespace pellora
