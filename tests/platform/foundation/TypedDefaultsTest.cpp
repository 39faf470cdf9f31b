/*
 * Checks a key-value store kept in one JSON file per suite: values keep their exact kind, and
 * several objects may share a file. The tests mostly write through one TypedDefaults and read
 * through another on the same path, so results must come from the file and not from memory.
 * Scratch directories keep them away from the user's own settings. Failure cases fix that a
 * refused write leaves the earlier state, and that an unreadable file is set aside rather than
 * lost.
 */
#include "platform/foundation/TypedDefaults.h"

#include "BuildInfo.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/StandardPaths.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>

using namespace pellora;
using Kind = DefaultsValue::Kind;

namespace {

// Puts all five base directories under the scratch directory, so the suites opened through these
// paths are removed from the user's real configuration.
StandardPaths pathsIn(const test::ScratchDirectory& scratch)
{
    StandardPaths::Bases bases;
    bases.dataHome = scratch.file("data");
    bases.configHome = scratch.file("config");
    bases.cacheHome = scratch.file("cache");
    bases.stateHome = scratch.file("state");
    bases.temporaryDirectory = scratch.file("tmp");
    return StandardPaths(bases);
}

// Every byte value once, including zero and bytes that are not valid UTF-8, so data stored as
// plain text would come back damaged.
QByteArray allBytes()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes;
}

}  // namespace

TEST(TypedDefaultsTest, ValuesKeepTheirKindThroughTheFile)
{
    test::ScratchDirectory scratch;
    const QString path = scratch.file("suite.json");
    const struct {
        const char* key;
        DefaultsValue value;
        // The kind is listed apart from the value because JSON blurs some of them. The string
        // "true" must not return as a boolean, nor 2.0 as an integer. The largest qint64 would
        // lose its last digits if it passed through a double, and infinity has no JSON number at
        // all. A dictionary with a key named data must not be taken for encoded bytes.
        Kind kind;
    } cases[] = {
        {"stringTrue", DefaultsValue("true"), Kind::String},
        {"stringOne", DefaultsValue(QStringLiteral("1")), Kind::String},
        {"bool", DefaultsValue(false), Kind::Bool},
        {"one", DefaultsValue(1), Kind::Integer},
        {"max", DefaultsValue(std::numeric_limits<qint64>::max()), Kind::Integer},
        {"min", DefaultsValue(std::numeric_limits<qint64>::min()), Kind::Integer},
        {"two", DefaultsValue(2.0), Kind::Double},
        {"date", DefaultsValue(731290020.123456), Kind::Double},
        {"infinity", DefaultsValue(-std::numeric_limits<double>::infinity()), Kind::Double},
        {"unicode", DefaultsValue(QString::fromUtf16(u"\u30AC \U0001F600 \"/\\")), Kind::String},
        {"data", DefaultsValue(allBytes()), Kind::Data},
        {"emptyData", DefaultsValue(QByteArray()), Kind::Data},
        {"array", DefaultsValue(DefaultsValue::Array{1, "a", true, QByteArray("x")}), Kind::Array},
        {"dictionary",
         DefaultsValue(
             DefaultsValue::Dictionary{{"data", QByteArray("looks like data")}, {"n", DefaultsValue::Array{}}}),
         Kind::Dictionary},
    };
    {
        // The inner scope ends the writer before the reader is made, so the values below can come
        // from the file alone.
        TypedDefaults writer(path);
        for (const auto& c : cases)
            ASSERT_TRUE(writer.set(c.key, c.value)) << c.key;
    }
    const TypedDefaults reader(path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto stored = reader.value(c.key);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->kind(), c.kind);
        EXPECT_EQ(*stored, c.value);
        // A typed getter answers for its own kind and converts nothing: a stored integer 1 gives
        // nullopt as a boolean and as a double.
        EXPECT_EQ(reader.boolValue(c.key).has_value(), c.kind == Kind::Bool);
        EXPECT_EQ(reader.integerValue(c.key).has_value(), c.kind == Kind::Integer);
        EXPECT_EQ(reader.doubleValue(c.key).has_value(), c.kind == Kind::Double);
        EXPECT_EQ(reader.stringValue(c.key).has_value(), c.kind == Kind::String);
        EXPECT_EQ(reader.dataValue(c.key).has_value(), c.kind == Kind::Data);
        EXPECT_EQ(reader.arrayValue(c.key).has_value(), c.kind == Kind::Array);
        EXPECT_EQ(reader.dictionaryValue(c.key).has_value(), c.kind == Kind::Dictionary);
    }
    EXPECT_EQ(reader.boolValue("stringTrue"), std::nullopt);
    EXPECT_EQ(reader.stringValue("stringTrue"), QStringLiteral("true"));

    TypedDefaults nan(path);
    // NaN is tested apart from the table because it is not equal to itself and would fail the
    // equality check there.
    ASSERT_TRUE(nan.set("nan", std::numeric_limits<double>::quiet_NaN()));
    EXPECT_TRUE(std::isnan(*TypedDefaults(path).doubleValue("nan")));

    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    // The mask drops the file type and keeps the permission bits, which must be read and write for
    // the owner alone.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST(TypedDefaultsTest, TwoWritersOfOneSuiteLoseNothing)
{
    test::ScratchDirectory scratch;
    TypedDefaults first(scratch.file("shared.json"));
    TypedDefaults second(scratch.file("shared.json"));
    ASSERT_TRUE(first.set("a", 1));
    EXPECT_EQ(second.integerValue("a"), 1);  // a fresh read sees the other writer
    ASSERT_TRUE(second.set("b", 2));
    // This object last wrote before b was added by the other one. Writing back its own older copy
    // would drop b, so a change has to be merged into the current content of the file.
    ASSERT_TRUE(first.set("a", 3));
    // Removing a key that is not there counts as success.
    ASSERT_TRUE(first.remove("missing"));
    EXPECT_EQ(second.keys(), (QStringList{"a", "b"}));
    EXPECT_EQ(second.integerValue("a"), 3);
    ASSERT_TRUE(second.remove("a"));
    EXPECT_FALSE(first.contains("a"));
}

TEST(TypedDefaultsTest, SuitesLiveWhereTheirNameSays)
{
    test::ScratchDirectory scratch;
    const StandardPaths paths = pathsIn(scratch);
    const QString prefix = QString::fromUtf8(BuildInfo::identifierPrefix);
    const QString group = QString::fromUtf8(BuildInfo::appGroupIdentifier);

    EXPECT_EQ(TypedDefaults::standard(paths)->filePath(), paths.configuration() + "/" + prefix + ".json");
    // A group suite lives in the shared container under Preferences, while the standard suite and
    // other prefixed names go to the configuration directory.
    EXPECT_EQ(TypedDefaults::suite(group, paths)->filePath(),
              paths.appGroupContainer() + "/Preferences/" + group + ".json");
    const QString testSuite = prefix + ".tag-normalization.E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    EXPECT_EQ(TypedDefaults::suite(testSuite, paths)->filePath(), paths.configuration() + "/" + testSuite + ".json");

    // The name becomes a file name, so separators, a leading dot, spaces, non-ASCII letters, an
    // empty name and one of 201 characters give a null pointer. The bare prefix is refused too:
    // its file is the one standard() uses.
    for (const QString& name :
         {QString(), prefix, QStringLiteral("../escape"), QStringLiteral("a/b"), QStringLiteral(".hidden"),
          QStringLiteral("sp ace"), QString(201, 'x'), QString::fromUtf16(u"caf\u00E9")})
        EXPECT_EQ(TypedDefaults::suite(name, paths), nullptr) << name.toStdString();

    // The directories are made owner-only on first write.
    ASSERT_TRUE(TypedDefaults::suite(group, paths)->set("k", true));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(paths.appGroupContainer()).constData(), &status), 0);
    // Owner-only access on the container directory, with the bits above the permissions masked
    // out.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST(TypedDefaultsTest, RemovingTheDomainRemovesOnlyThatSuite)
{
    test::ScratchDirectory scratch;
    const StandardPaths paths = pathsIn(scratch);
    const auto testing = TypedDefaults::suite("app.pellora.app.ui-testing", paths);
    const auto standard = TypedDefaults::standard(paths);
    ASSERT_TRUE(testing->set("x", 1));
    // The same key with another value in the second suite, so a removal that reached too far would
    // be noticed below.
    ASSERT_TRUE(standard->set("x", 2));

    ASSERT_TRUE(testing->removePersistentDomain());
    EXPECT_TRUE(testing->keys().isEmpty());
    // The file itself is deleted, not just emptied, and both this object and a newly opened one
    // then read no keys.
    EXPECT_FALSE(FileSystem::exists(testing->filePath()));
    EXPECT_TRUE(TypedDefaults::suite("app.pellora.app.ui-testing", paths)->keys().isEmpty());
    EXPECT_EQ(standard->integerValue("x"), 2);
    ASSERT_TRUE(testing->removePersistentDomain());  // removing an empty domain is fine
}

TEST(TypedDefaultsTest, AnInvalidFileReadsEmptyAndIsKeptAside)
{
    // The rows fail at different stages: broken syntax, a root that is not an object, a null
    // value, text that is not base64, an unknown wrapper key, and 2^64 - 1, which exceeds the
    // range of qint64. The last two are well-formed JSON, refused for depth and for size.
    const QByteArray invalidFiles[] = {
        "{not json",
        "[1,2]",
        R"({"k":null})",
        R"({"k":{"data":"***"}})",
        R"({"k":{"other":1}})",
        R"({"k":18446744073709551615})",
        // Nesting deep enough to exhaust the stack of a recursive decoder.
        "{\"k\":" + QByteArray(200000, '[') + QByteArray(200000, ']') + "}",
        // A valid suite over the cap, not parsed at all.
        "{\"k\":\"" + QByteArray(TypedDefaults::maximumFileBytes, 'a') + "\"}",
    };
    for (const QByteArray& content : invalidFiles) {
        SCOPED_TRACE(content.toStdString());
        // A new directory for each content, so the search below can expect exactly one file set
        // aside.
        test::ScratchDirectory scratch;
        const QString path = scratch.file("suite.json");
        FileSystem::writeAtomically(path, content);
        TypedDefaults defaults(path);
        // Invalid content reads as an empty suite, with no error shown to the reader.
        EXPECT_TRUE(defaults.keys().isEmpty());
        // The first write has to succeed despite the bad file, and the new suite holds nothing but
        // this key.
        ASSERT_TRUE(defaults.set("fresh", true));
        EXPECT_EQ(TypedDefaults(path).keys(), QStringList{"fresh"});
        const QStringList aside = QDir(scratch.path()).entryList({"suite.json.invalid-*"});
        ASSERT_EQ(aside.size(), 1);
        // The old content is kept byte for byte, so it can still be inspected or recovered by
        // hand.
        EXPECT_EQ(FileSystem::readFile(scratch.file(aside.first())), content);
    }
}

TEST(TypedDefaultsTest, AFailedWriteChangesNothing)
{
    test::ScratchDirectory scratch;
    // A regular file stands where the parent directory would have to be, so the directory cannot
    // be made and the write fails.
    FileSystem::writeAtomically(scratch.file("blocked"), "a file where the directory should be");
    TypedDefaults defaults(scratch.file("blocked/suite.json"));
    EXPECT_FALSE(defaults.set("k", 1));
    // A value that did not reach the disk must not be visible in memory either.
    EXPECT_FALSE(defaults.contains("k"));
}

TEST(TypedDefaultsTest, AChangeOverTheCapFailsAndLeavesTheFile)
{
    test::ScratchDirectory scratch;
    const QString path = scratch.file("suite.json");
    TypedDefaults defaults(path);
    ASSERT_TRUE(defaults.set("kept", 1));
    // Three quarters of the cap is below it as raw bytes but fills it once encoded, and the key,
    // quotes and kept entry push it over. The limit therefore applies to the finished file, not to
    // the value passed in.
    const QByteArray before = FileSystem::readFile(path);
    // Base64 makes the stored value a third larger than the data.
    EXPECT_FALSE(defaults.set("big", QByteArray(TypedDefaults::maximumFileBytes * 3 / 4, 'x')));
    EXPECT_FALSE(defaults.contains("big"));
    EXPECT_EQ(FileSystem::readFile(path), before);
    // Half the cap grows to about two thirds when encoded, so it fits, and the earlier refusal
    // does not block later writes.
    ASSERT_TRUE(defaults.set("small", QByteArray(TypedDefaults::maximumFileBytes / 2, 'x')));
    EXPECT_EQ(TypedDefaults(path).keys(), (QStringList{"kept", "small"}));
}

TEST(TypedDefaultsTest, UpdateChangesInOneHoldAndWritesNothingWhenNothingChanged)
{
    test::ScratchDirectory scratch;
    const QString path = scratch.file("suite.json");
    TypedDefaults writer(path);
    ASSERT_TRUE(writer.set("kept", 1));
    ASSERT_TRUE(writer.set("taken", "value"));

    // Another object on the same file: update sees what the first one wrote.
    TypedDefaults other(path);
    std::optional<QString> seen;
    // The callback edits the dictionary in place. Reading and erasing in one call takes the value
    // in a single step, where a separate get and remove would leave a gap between them.
    ASSERT_TRUE(other.update([&](DefaultsValue::Dictionary& values) {
        seen = values.at("taken").toString();
        values.erase("taken");
    }));
    EXPECT_EQ(seen, QStringLiteral("value"));
    EXPECT_FALSE(writer.contains("taken"));
    EXPECT_EQ(writer.integerValue("kept"), 1);

    // Nothing changed: the file is not rewritten (same inode and time).
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    // Erasing a missing key leaves the dictionary as it was, and update still returns true:
    // nothing to write is not a failure.
    ASSERT_TRUE(other.update([](DefaultsValue::Dictionary& values) { values.erase("missing"); }));
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    // Replacing the file through a rename would normally give a new inode, and rewriting it in
    // place would change its time, so the two checks together cover both ways of writing.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

    // Nor is a suite created for an edit that changes nothing.
    TypedDefaults absent(scratch.file("absent.json"));
    EXPECT_TRUE(absent.update([](DefaultsValue::Dictionary&) {}));
    // A missing file stays missing, so an edit without effect leaves no empty suite behind.
    EXPECT_FALSE(QFile::exists(scratch.file("absent.json")));
}
