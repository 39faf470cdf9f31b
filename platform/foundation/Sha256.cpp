/*
 * Feeds data into one OpenSSL digest context and reads digests from copies of it, leaving the
 * running state open. The one-shot functions go through the same path with a temporary object.
 * OpenSSL failures surface as std::bad_alloc.
 */
#include "platform/foundation/Sha256.h"

#include <new>
#include <openssl/evp.h>

namespace pellora {

struct Sha256::Context {
    Context() : digest(EVP_MD_CTX_new())
    {
        if (!digest || EVP_DigestInit_ex(digest, EVP_sha256(), nullptr) != 1)
            fail();
    }
    ~Context() { EVP_MD_CTX_free(digest); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Only allocation can make these calls fail.
    [[noreturn]] void fail()
    {
        // The destructor does not run when the constructor throws, so the context is released
        // here; freeing null is harmless.
        EVP_MD_CTX_free(digest);
        throw std::bad_alloc();
    }

    EVP_MD_CTX* digest;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {}

Sha256::~Sha256() = default;

QByteArray Sha256::hash(QByteArrayView data)
{
    Sha256 whole;
    whole.addData(data);
    return whole.result();
}

QString Sha256::hexString(QByteArrayView data)
{
    return QString::fromLatin1(hash(data).toHex());
}

void Sha256::addData(QByteArrayView data)
{
    // Empty input leaves the digest unchanged, and its possibly null pointer never reaches
    // OpenSSL.
    if (!data.isEmpty() && EVP_DigestUpdate(context_->digest, data.data(), size_t(data.size())) != 1)
        throw std::bad_alloc();
}

QByteArray Sha256::result() const
{
    // Finished on a copy, so that more data may still be added.
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    // The chain stops at the first failure, and the copy is freed below on either outcome before
    // anything is thrown.
    const bool done = copy && EVP_MD_CTX_copy_ex(copy, context_->digest) == 1
        && EVP_DigestFinal_ex(copy, reinterpret_cast<unsigned char*>(digest.data()), &length) == 1 && length == 32;
    EVP_MD_CTX_free(copy);
    if (!done)
        throw std::bad_alloc();
    return digest;
}

QString Sha256::resultHex() const
{
    return QString::fromLatin1(result().toHex());
}

}  // namespace pellora
