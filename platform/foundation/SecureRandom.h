#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace pellora::SecureRandom {

// Draws from the operating system's cryptographically secure source; never seeded, never
// predictable. Short draws come from a block each thread reads from that source at once; a forked
// child never hands out what its parent's block held.

QByteArray bytes(qsizetype count);
quint64 uint64();
// Uniform in [0, upperBound) without modulo bias; upperBound must be at least 1.
quint32 uniform(quint32 upperBound);

}  // namespace pellora::SecureRandom
