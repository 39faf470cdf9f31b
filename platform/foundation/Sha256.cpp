#include "platform/foundation/Sha256.h"

namespace pellora {

QByteArray Sha256::hash(QByteArrayView data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

QString Sha256::hexString(QByteArrayView data)
{
    return QString::fromLatin1(hash(data).toHex());
}

QString Sha256::resultHex() const
{
    return QString::fromLatin1(result().toHex());
}

}  // namespace pellora
