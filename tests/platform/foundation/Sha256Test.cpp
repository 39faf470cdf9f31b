/*
 * Compares SHA-256 digests with known values, both through the one-shot functions and through an
 * object fed in pieces.
 */
#include "platform/foundation/Sha256.h"

#include <gtest/gtest.h>

using namespace pellora;

TEST(Sha256Test, KnownDigestsAsHexAndBytes)
{
    struct Case {
        QByteArray data;
        const char* hex;
    };
    // The last input fills 1000000 / 64 = 15625 blocks exactly, so its padding needs a block of
    // its own.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {QByteArray(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sha256::hexString(c.data), QLatin1String(c.hex));
        EXPECT_EQ(Sha256::hash(c.data), QByteArray::fromHex(c.hex));
    }
}

TEST(Sha256Test, PiecesGiveTheSameDigestAsTheWhole)
{
    const QByteArray data = "The quick brown fox jumps over the lazy dog";
    Sha256 hash;
    hash.addData(QByteArrayView(data).first(10));
    // Reading the digest must not end the hash: the next piece continues after these 10 bytes, and
    // the later result covers the whole text.
    EXPECT_EQ(hash.resultHex(), Sha256::hexString(data.first(10)));
    hash.addData(QByteArrayView(data).sliced(10));
    EXPECT_EQ(hash.resultHex(), Sha256::hexString(data));
    EXPECT_EQ(hash.result().size(), 32);
    EXPECT_EQ(hash.resultHex(), QLatin1String("d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"));
}
