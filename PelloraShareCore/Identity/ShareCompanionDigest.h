#pragma once

#include <QByteArray>
#include <QString>

namespace pellora {

// The lower-case hex text of a SHA-256 digest (32 bytes), two digits per byte in byte order: the
// form in which share-intake records and the companion store carry payload digests.
QString sha256HexString(const QByteArray& digest);

}  // namespace pellora
