#pragma once

#include <QString>
#include <exception>

namespace pellora::PhoneExitCode {

inline constexpr int done = 0;
inline constexpr int usage = 2;
inline constexpr int refused = 3;  // refused, or carried out without writing
inline constexpr int failure = 4;  // transport or storage failure
inline constexpr int timedOut = 5;

// The exit code of a command that ended with `error`.
int of(const std::exception_ptr& error);
// "Type.case" of the error, as written on stderr.
QString errorName(const std::exception_ptr& error);

}  // namespace pellora::PhoneExitCode
