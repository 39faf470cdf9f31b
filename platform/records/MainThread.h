#pragma once

namespace pellora::records {

// The record layer is used from the main thread only; any other thread is a programming error
// and aborts, also in release builds (a silent data race would corrupt the identity map).
void requireMainThread(const char* operation);

}  // namespace pellora::records
