#pragma once

namespace pellora {

// Whether this process runs the test suite: set once by the shared test main before anything else,
// never by the app. Code that must stay inert under tests (self-update) asks it.
bool isTestProcess();
void markTestProcess();

}  // namespace pellora
