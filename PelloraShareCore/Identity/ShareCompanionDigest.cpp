/*
 * Writes digest bytes as hex; it neither hashes nor checks their length.
 */
#include "PelloraShareCore/Identity/ShareCompanionDigest.h"

namespace pellora {

QString sha256HexString(const QByteArray& digest)
{
    return QString::fromLatin1(digest.toHex());
}

}  // namespace pellora
