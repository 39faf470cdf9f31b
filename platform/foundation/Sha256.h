#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <QString>

namespace pellora {

// SHA-256, whole or fed in pieces. Hex text is 64 lower-case digits, most significant first.
class Sha256 {
public:
    static QByteArray hash(QByteArrayView data);    // the 32 raw bytes
    static QString hexString(QByteArrayView data);  // "e3b0c442..."

    void addData(QByteArrayView data) { hash_.addData(data); }
    // The digest of everything added so far; more data may follow.
    QByteArray result() const { return hash_.result(); }
    QString resultHex() const;

private:
    QCryptographicHash hash_{QCryptographicHash::Sha256};
};

}  // namespace pellora
