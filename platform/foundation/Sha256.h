#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>

namespace pellora {

// SHA-256, whole or fed in pieces. Hex text is 64 lower-case digits, most significant first.
// Backed by the crypto library's implementation, which uses the processor's SHA instructions
// where it has them: model files of gigabytes are hashed on every verification.
class Sha256 {
public:
    static QByteArray hash(QByteArrayView data);    // the 32 raw bytes
    static QString hexString(QByteArrayView data);  // "e3b0c442..."

    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void addData(QByteArrayView data);
    // The digest of everything added so far; more data may follow.
    QByteArray result() const;
    QString resultHex() const;

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace pellora
