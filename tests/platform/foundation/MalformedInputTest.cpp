// Random and truncated input through every parser of the text, locale and defaults helpers: each
// must refuse or read it without crashing.
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/TextEncoding.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/TypedDefaults.h"
#include "tests/support/TestSupport.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace pellora;

namespace {
QByteArray randomBytes(QRandomGenerator& random, int maximumLength)
{
    QByteArray bytes(random.bounded(maximumLength + 1), Qt::Uninitialized);
    for (char& byte : bytes)
        byte = static_cast<char>(random.bounded(256));
    return bytes;
}
}  // namespace

TEST(MalformedInputTest, RandomBytesAndTextNeverCrashTheParsers)
{
    QRandomGenerator random(20261215);
    const QStringList encodings{"UTF-8",   "Shift_JIS", "EUC-JP", "ISO-2022-JP",
                                "GB18030", "Big5",      "UTF-16", "windows-1252"};
    for (int round = 0; round < 2000; ++round) {
        const QByteArray bytes = randomBytes(random, 64);
        for (const QString& name : encodings)
            (void)TextEncoding::fromName(name)->decode(bytes);
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
        (void)Text::graphemeCount(text);
        (void)Text::prefixGraphemes(text, 3);
        (void)Text::folded(text,
                           Text::Folding::CaseInsensitive | Text::Folding::WidthInsensitive
                               | Text::Folding::DiacriticInsensitive);
        (void)Text::compareNfcScalars(text, Text::nfkd(text));
        (void)TextEncoding::fromName(QString::fromLatin1(bytes));
        (void)Locale::fromIdentifier(QString::fromLatin1(bytes)).maximized().bcp47Identifier();
        (void)TimeZone::fromIdentifier(QString::fromLatin1(bytes));
    }
}

TEST(MalformedInputTest, TruncatedDefaultsFilesReadAsEmpty)
{
    test::ScratchDirectory scratch;
    const QString path = scratch.file("suite.json");
    {
        TypedDefaults defaults(path);
        ASSERT_TRUE(defaults.set("a", DefaultsValue::Array{1, 2.5, "x", QByteArray("yz")}));
        ASSERT_TRUE(defaults.set("d", DefaultsValue::Dictionary{{"k", true}}));
    }
    const QByteArray full = FileSystem::readFile(path);
    for (qsizetype length = 0; length < full.size() - 2; ++length) {
        FileSystem::writeAtomically(path, full.left(length));
        EXPECT_TRUE(TypedDefaults(path).keys().isEmpty()) << length;
    }
}
