#include "PelloraKit/CompanionSync/CompanionInputFingerprint.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(CompanionInputFingerprint, ReproducesTheWorkedExample)
{
    const QByteArray message = CompanionInputFingerprint::message(
        QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), 7, QStringLiteral("standardArticle"));
    EXPECT_EQ(message.size(), 93);
    EXPECT_TRUE(message.startsWith(QByteArray::fromHex("000000000000001a") + "pellora-companion-input-v1"
                                   + QByteArray::fromHex("000000000000000161")));
    EXPECT_EQ(CompanionInputFingerprint::make(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), 7,
                                              QStringLiteral("standardArticle")),
              QStringLiteral("0927beb6f42045f43d7639636aecf7f70381bf5c9be28a0f5fa9e23b991e6953"));
}

TEST(CompanionInputFingerprint, HashesTheFirst8000CharactersUnnormalised)
{
    const auto make = [](const QString& text, const QString& title = QStringLiteral("t")) {
        return CompanionInputFingerprint::make(QStringLiteral("u"), title, text, 7, QStringLiteral("standardArticle"));
    };
    const QString emoji = QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");  // one character, two scalars
    EXPECT_EQ(make(emoji.repeated(8000) + QStringLiteral("tail")), make(emoji.repeated(8000)));
    EXPECT_NE(make(emoji.repeated(7999)), make(emoji.repeated(8000)));
    // Canonically equal texts hash apart: nothing is normalised.
    EXPECT_NE(make(QString::fromUtf8("\xC3\xA9")), make(QString::fromUtf8("e\xCC\x81")));
    // Field boundaries count: moving a byte between title and text changes the digest.
    EXPECT_NE(make(QStringLiteral("bc"), QStringLiteral("a")), make(QStringLiteral("c"), QStringLiteral("ab")));
    // Negative versions are written with their sign; an empty field is an 8-byte zero length.
    EXPECT_TRUE(
        CompanionInputFingerprint::message({}, {}, {}, -3, {}).contains(QByteArray::fromHex("00000000000000022d33")));
    EXPECT_EQ(CompanionInputFingerprint::message({}, {}, {}, 7, {}).size(), 6 * 8 + 26 + 1);
}

}  // namespace
}  // namespace pellora
