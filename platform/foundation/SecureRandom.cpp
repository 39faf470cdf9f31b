#include "platform/foundation/SecureRandom.h"

#include <QRandomGenerator>

namespace pellora::SecureRandom {

QByteArray bytes(qsizetype count)
{
    QByteArray result(count, Qt::Uninitialized);
    auto* generator = QRandomGenerator::system();
    qsizetype filled = 0;
    while (filled < count) {
        const quint32 word = generator->generate();
        const qsizetype take = qMin<qsizetype>(4, count - filled);
        memcpy(result.data() + filled, &word, size_t(take));
        filled += take;
    }
    return result;
}

quint64 uint64()
{
    return QRandomGenerator::system()->generate64();
}

quint32 uniform(quint32 upperBound)
{
    Q_ASSERT(upperBound > 0);
    // Reject the top partial copy of the range so that every result is equally likely.
    const quint32 limit = quint32(0x100000000ull - 0x100000000ull % upperBound - 1);
    for (;;) {
        const quint32 value = QRandomGenerator::system()->generate();
        if (value <= limit)
            return value % upperBound;
    }
}

}  // namespace pellora::SecureRandom
