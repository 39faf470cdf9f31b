/*
 * Checks the backup codec from both sides: bytes or a file go through decode and decodeFile, a
 * LibraryBackup goes through validate and encode, and a refusal is told apart by its BackupFailure
 * case. The tests start mainly from one of three valid samples (the empty JSON text, a bare
 * bookmark, or a full backup with one record of each kind) and change a single thing, so a failure
 * points to one rule. Encoding yields a normalised form, which is why round trips are compared
 * with the result of validate and not with the input.
 */
#include "PelloraKit/LibraryServices/BackupCodec.h"

#include "LibraryServiceFixture.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/Json.h"

#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace pellora {
namespace {

using Failure = BackupFailure::Case;

// Sorted keys and no white space, the same form that encode writes. Header cases edit this text by
// literal replacement, so its exact spelling matters: a search text that no longer occurs would
// leave the backup unedited.
const QByteArray emptyBackup
    = R"({"bookmarks":[],"categories":[],"createdAt":0,"format":"pellora-library","notes":[],"tags":[],"version":1})";

// Only the bookmark and tag ids contain letters, so they are the ones that show whether an id was
// folded to lower case.
const QString bookmarkID = QStringLiteral("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
const QString categoryID = QStringLiteral("11111111-2222-4333-8444-555555555555");
const QString tagID = QStringLiteral("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
const QString noteID = QStringLiteral("99999999-8888-4777-8666-555555555555");

std::optional<Failure> failureOf(const std::function<void()>& operation)
{
    return test::failureOf<BackupFailure>(operation);
}

std::optional<Failure> decodeFailure(const QByteArray& bytes)
{
    return failureOf([&] { BackupCodec::decode(bytes); });
}

// The empty backup with one top-level member replaced (or removed when `value` is absent).
QByteArray withMember(const char* key, std::optional<JsonValue> value)
{
    // An absent `value` and a JSON null are different cases: withMember("notes", std::nullopt)
    // drops the key, while withMember("notes", nullptr) keeps it with the value null.
    JsonValue document = Json::parse(emptyBackup);
    if (value)
        document[key] = *value;
    else
        document.erase(key);
    return Json::write(document);
}

// One bookmark without any optional value.
LibraryBackup oneBareBookmark(const QString& title)
{
    // The notes list is optional in the struct and must be set even when empty, because a backup
    // without it is refused.
    LibraryBackup backup{QStringLiteral("pellora-library"), 1, 0, {}, {}, {}, std::vector<BackupNote>{}};
    backup.bookmarks.push_back({.id = bookmarkID, .urlString = QStringLiteral("https://a.example/p"), .title = title});
    return backup;
}

// One record of each kind, every reference written in upper case.
LibraryBackup fullBackup()
{
    LibraryBackup backup{QStringLiteral("pellora-library"), 1, 0, {}, {}, {}, std::vector<BackupNote>{}};
    // The category names itself as its replacement, which satisfies the rule that a replacement
    // must be a record of the same backup.
    backup.categories.push_back({categoryID, QStringLiteral(" Reading"), QStringLiteral("recipe"),
                                 QStringLiteral("symbol"), QStringLiteral("book"), QStringLiteral("Orange"), 3, false,
                                 std::nullopt, categoryID, 10, 20});
    backup.tags.push_back({tagID, QStringLiteral(" Swift "), {QStringLiteral("sw")}});
    // Port 0 passes here, in a bookmark's address, although the same port in a note's source
    // address is refused. The scheme in capitals passes too.
    backup.bookmarks.push_back({bookmarkID,
                                QStringLiteral("HTTP://a.example:0/p"),
                                QStringLiteral("Title"),
                                std::nullopt,
                                QStringLiteral("tl;dr"),
                                categoryID.toLower(),
                                std::nullopt,
                                std::nullopt,
                                true,
                                30,
                                10,
                                20,
                                {tagID},
                                QStringLiteral("ai")});
    // 65535 is the highest port accepted for a note; the rule table below refuses 65536.
    backup.notes->push_back({noteID, bookmarkID.toLower(), QStringLiteral("quote"), QStringLiteral("comment"),
                             QStringLiteral("https://a.example:65535/p"), 10, 20, QStringLiteral("before"),
                             QStringLiteral("after")});
    return backup;
}

TEST(BackupCodecTest, HeaderIsCheckedFormatFirst)
{
    // Format decides before version: format "x" with version 2 gives invalidFile, not
    // unsupportedVersion, whereas the known name "pellora-backup" gives unsupportedVersion even at
    // version 1. The lower bound of createdAt is inclusive, as -62135596800000 passes and one less
    // fails. Unknown members are ignored, yet their text must still be valid: a stray 0xff byte or
    // a lone surrogate under "t" refuses the whole file.
    const struct {
        QByteArray bytes;
        std::optional<Failure> failure;
    } cases[] = {
        {emptyBackup, std::nullopt},
        {withMember("format", "pellora-backup"), Failure::unsupportedVersion},
        {withMember("version", 2), Failure::unsupportedVersion},
        {withMember("format", "Pellora-Library"), Failure::invalidFile},
        {Json::write(JsonValue{{"format", "x"}, {"version", 2}}), Failure::invalidFile},
        {withMember("notes", std::nullopt), Failure::invalidFile},
        {withMember("notes", nullptr), Failure::invalidFile},
        {withMember("version", "1"), Failure::invalidFile},
        {withMember("version", 1.0), std::nullopt},  // integral numbers read as integers
        {QByteArray(emptyBackup).replace("\"version\":1", "\"version\":1e0"), std::nullopt},
        {withMember("version", 1.5), Failure::invalidFile},
        {withMember("createdAt", 253402300800000), Failure::invalidFile},
        {withMember("createdAt", -62135596800000), std::nullopt},
        {withMember("createdAt", -62135596800001), Failure::invalidFile},
        {withMember("unknown", JsonValue{{"ignored", true}}), std::nullopt},
        {QByteArray(), Failure::invalidFile},
        {"[]", Failure::invalidFile},
        {"\"pellora-library\"", Failure::invalidFile},
        {QByteArray(emptyBackup).replace("\"x\"", ""), std::nullopt},
        {QByteArray(emptyBackup).replace("\"tags\":[]", "\"tags\":[],\"t\":\"\xff\""), Failure::invalidFile},
        {QByteArray(emptyBackup).replace("\"tags\":[]", "\"tags\":[],\"t\":\"\\ud800\""), Failure::invalidFile},
        {QByteArray(emptyBackup).chopped(1), Failure::invalidFile},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeFailure(c.bytes), c.failure) << c.bytes.left(200).toStdString();
}

TEST(BackupCodecTest, SizeLimitHoldsOnBothReadingPaths)
{
    QByteArray exact = emptyBackup;
    // Trailing spaces are legal JSON white space, so the padding changes the size and nothing
    // else; `exact` sits on the limit and `over` is one byte past it.
    exact.append(QByteArray(BackupCodec::maximumFileSize - exact.size(), ' '));
    ASSERT_EQ(exact.size(), BackupCodec::maximumFileSize);
    const QByteArray over = exact + ' ';

    QTemporaryDir directory;
    const QString exactPath = directory.filePath(QStringLiteral("exact.json"));
    const QString overPath = directory.filePath(QStringLiteral("over.json"));
    FileSystem::writeAtomically(exactPath, exact);
    FileSystem::writeAtomically(overPath, over);

    EXPECT_EQ(decodeFailure(exact), std::nullopt);
    EXPECT_EQ(failureOf([&] { BackupCodec::decodeFile(exactPath); }), std::nullopt);
    EXPECT_EQ(decodeFailure(over), Failure::tooLarge);
    EXPECT_EQ(failureOf([&] { BackupCodec::decodeFile(overPath); }), Failure::tooLarge);
}

TEST(BackupCodecTest, SizeLimitHoldsForTheEncodedBytes)
{
    LibraryBackup backup = oneBareBookmark(QString());
    // The empty title already accounts for its two quotes, and each 't' encodes to one byte, so a
    // title of maximumFileSize - bare letters lands exactly on the limit.
    const qsizetype bare = BackupCodec::encode(backup).size();
    backup.bookmarks[0].title = QString(BackupCodec::maximumFileSize - bare, QLatin1Char('t'));
    EXPECT_EQ(BackupCodec::encode(backup).size(), BackupCodec::maximumFileSize);
    backup.bookmarks[0].title += QLatin1Char('t');
    EXPECT_EQ(failureOf([&] { BackupCodec::encode(backup); }), Failure::tooLarge);
}

TEST(BackupCodecTest, FileErrorsAreInvalidFileOrPassOn)
{
    QTemporaryDir directory;
    // A path that does not exist counts as an invalid file, while a read error keeps its own
    // exception type, so callers of decodeFile have to expect both.
    EXPECT_EQ(failureOf([&] { BackupCodec::decodeFile(directory.filePath(QStringLiteral("missing"))); }),
              Failure::invalidFile);
    EXPECT_THROW(BackupCodec::decodeFile(directory.path()), FileSystemError);  // opens, but cannot be read
    const QString path = directory.filePath(QStringLiteral("backup.json"));
    FileSystem::writeAtomically(path, BackupCodec::encode(fullBackup()));
    EXPECT_EQ(BackupCodec::decodeFile(path), BackupCodec::validate(fullBackup()));
}

TEST(BackupCodecTest, WritesSortedCompactLowerCaseIdsAndLeavesOutAbsentValues)
{
    LibraryBackup backup = oneBareBookmark(QStringLiteral("T"));
    // The comparison is byte for byte: keys in sorted order, slashes written as \/, and no key at
    // all for tldr, categoryID and the other optionals that have no value. An empty tagIDs list is
    // a value and is still written.
    EXPECT_EQ(
        BackupCodec::encode(backup),
        QByteArray(R"({"bookmarks":[{"createdAt":0,"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","isRead":false,)"
                   R"("tagIDs":[],"title":"T","updatedAt":0,"urlString":"https:\/\/a.example\/p"}],)"
                   R"("categories":[],"createdAt":0,"format":"pellora-library","notes":[],"tags":[],"version":1})"));
}

TEST(BackupCodecTest, RoundTripGivesTheNormalisedCopy)
{
    // Normalising lowers the case of ids, references and the colour key ("Orange" becomes
    // "orange") but leaves names untouched, including the blanks around " Swift ".
    const LibraryBackup normalized = BackupCodec::validate(fullBackup());
    EXPECT_EQ(normalized.bookmarks[0].id, bookmarkID.toLower());
    EXPECT_EQ(normalized.bookmarks[0].tagIDs, std::vector<QString>{tagID.toLower()});
    EXPECT_EQ(normalized.categories[0].colorKeyRaw, QStringLiteral("orange"));
    EXPECT_EQ(normalized.categories[0].replacementCategoryID, categoryID.toLower());
    EXPECT_EQ(normalized.categories[0].name, QStringLiteral(" Reading"));
    EXPECT_EQ(normalized.tags[0].name, QStringLiteral(" Swift "));
    EXPECT_EQ(normalized.notes->at(0).id, noteID.toLower());
    EXPECT_EQ(BackupCodec::decode(BackupCodec::encode(fullBackup())), normalized);
}

TEST(BackupCodecTest, EveryBrokenRuleRefusesTheWholeBackup)
{
    using Edit = std::function<void(LibraryBackup&)>;
    // Exactly the limit for a quote. One leading blank makes it 10001 characters and is refused,
    // so the length is taken before any trimming.
    const QString tenThousand(10000, QLatin1Char('q'));
    // Each edit is applied to a fresh full backup, which is valid on its own, so the named change
    // is the sole cause of the outcome. Case folding is not general: a colour key in mixed case
    // passes, but an icon kind of "Symbol" or a source of "AI" does not. References are looked up
    // among records of their own kind, so the id of a note does not serve as a category, tag or
    // bookmark.
    const struct {
        const char* name;
        Edit edit;
        // std::nullopt means that the edited backup is still accepted.
        std::optional<Failure> failure;
    } cases[] = {
        {"version 2", [](auto& b) { b.version = 2; }, Failure::unsupportedVersion},
        {"older format", [](auto& b) { b.format = QStringLiteral("pellora-backup"); }, Failure::unsupportedVersion},
        {"id without hyphens", [](auto& b) { b.bookmarks[0].id = QStringLiteral("0A1B2C3D4E5F4A6B8C7D9E0F1A2B3C4D"); },
         Failure::invalidFile},
        {"id in braces", [](auto& b) { b.tags[0].id = "{" + tagID + "}"; }, Failure::invalidFile},
        {"ids differing in case",
         [](auto& b) {
             // The copy differs from the first bookmark in the case of its id alone; both fold to
             // the same text, so they count as duplicates.
             b.bookmarks.push_back(b.bookmarks[0]);
             b.bookmarks[1].id = bookmarkID.toLower();
         },
         Failure::invalidFile},
        {"tag listed twice", [](auto& b) { b.bookmarks[0].tagIDs.push_back(tagID.toLower()); }, Failure::invalidFile},
        {"unknown colour", [](auto& b) { b.categories[0].colorKeyRaw = QStringLiteral("violet"); },
         Failure::invalidFile},
        {"icon kind in capitals", [](auto& b) { b.categories[0].iconKindRaw = QStringLiteral("Symbol"); },
         Failure::invalidFile},
        {"material icon", [](auto& b) { b.categories[0].iconKindRaw = QStringLiteral("material"); }, std::nullopt},
        {"source in capitals", [](auto& b) { b.bookmarks[0].categoryAssignmentSource = QStringLiteral("AI"); },
         Failure::invalidFile},
        {"other scheme", [](auto& b) { b.bookmarks[0].urlString = QStringLiteral("ftp://a.example/"); },
         Failure::invalidFile},
        {"no host", [](auto& b) { b.bookmarks[0].urlString = QStringLiteral("https:///p"); }, Failure::invalidFile},
        {"not a URL", [](auto& b) { b.bookmarks[0].urlString = QStringLiteral("not a url"); }, Failure::invalidFile},
        {"note port 0", [](auto& b) { (*b.notes)[0].sourceURLString = QStringLiteral("https://a.example:0/"); },
         Failure::invalidFile},
        {"note port 65536", [](auto& b) { (*b.notes)[0].sourceURLString = QStringLiteral("https://a.example:65536/"); },
         Failure::invalidFile},
        {"blank category name", [](auto& b) { b.categories[0].name = QStringLiteral(" \n "); }, Failure::invalidFile},
        {"blank tag name", [](auto& b) { b.tags[0].name = QStringLiteral("\u3000"); }, Failure::invalidFile},
        {"blank quote", [](auto& b) { (*b.notes)[0].quoteText = QStringLiteral(" "); }, Failure::invalidFile},
        {"quote at the limit", [&](auto& b) { (*b.notes)[0].quoteText = tenThousand; }, std::nullopt},
        {"quote over the limit as written", [&](auto& b) { (*b.notes)[0].quoteText = " " + tenThousand; },
         Failure::invalidFile},
        {"comment over the limit", [&](auto& b) { (*b.notes)[0].commentText = tenThousand + "c"; },
         Failure::invalidFile},
        {"prefix of 64 emoji scalars",
         [](auto& b) {
             (*b.notes)[0].quotePrefix = QString();
             // Each round adds two scalars, U+2764 and U+FE0F, so 32 rounds give 64, which a
             // prefix may still hold.
             for (int i = 0; i < 32; ++i)
                 *(*b.notes)[0].quotePrefix += QStringLiteral("\u2764\uFE0F");
         },
         std::nullopt},
        {"suffix of 65 scalars in 13 characters",
         [](auto& b) {
             (*b.notes)[0].quoteSuffix = QString();
             // This family emoji is five scalars (three people and two joiners) but one visible
             // character: 13 x 5 = 65 scalars, one too many. A limit counted in visible characters
             // would let it pass.
             for (int i = 0; i < 13; ++i)
                 *(*b.notes)[0].quoteSuffix += QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
         },
         Failure::invalidFile},
        {"readAt out of range", [](auto& b) { b.bookmarks[0].readAt = 253402300800000; }, Failure::invalidFile},
        {"archivedAt out of range", [](auto& b) { b.categories[0].archivedAt = -62135596800001; },
         Failure::invalidFile},
        {"note time out of range", [](auto& b) { (*b.notes)[0].updatedAt = 253402300800000; }, Failure::invalidFile},
        {"note of no bookmark", [](auto& b) { (*b.notes)[0].bookmarkID = noteID; }, Failure::invalidFile},
        {"repeated note id", [](auto& b) { b.notes->push_back((*b.notes)[0]); }, Failure::invalidFile},
        {"category of no record", [](auto& b) { b.bookmarks[0].categoryID = noteID; }, Failure::invalidFile},
        {"tag of no record", [](auto& b) { b.bookmarks[0].tagIDs = {noteID}; }, Failure::invalidFile},
        {"replacement of no record", [](auto& b) { b.categories[0].replacementCategoryID = noteID; },
         Failure::invalidFile},
        {"archived without a time", [](auto& b) { b.categories[0].isArchived = true; }, std::nullopt},
        {"no notes", [](auto& b) { b.notes.reset(); }, Failure::invalidFile},
    };
    for (const auto& c : cases) {
        LibraryBackup backup = fullBackup();
        c.edit(backup);
        EXPECT_EQ(failureOf([&] { BackupCodec::validate(backup); }), c.failure) << c.name;
        // Encoding validates the same way.
        EXPECT_EQ(failureOf([&] { BackupCodec::encode(backup); }), c.failure) << c.name;
    }
}

TEST(BackupCodecTest, NullOptionalsReadAsAbsent)
{
    // Editing the encoded JSON, rather than the struct, is what allows an explicit null: an empty
    // std::optional is left out by encode.
    JsonValue document = Json::parse(BackupCodec::encode(fullBackup()));
    document["bookmarks"][0]["tldr"] = nullptr;
    document["bookmarks"][0]["extra"] = "ignored";
    const LibraryBackup decoded = BackupCodec::decode(Json::write(document));
    EXPECT_EQ(decoded.bookmarks[0].tldr, std::nullopt);
    // The null that was harmless for tldr is refused for title, which has no absent state.
    // `document` still carries the earlier edits, which were just shown to decode.
    document["bookmarks"][0]["title"] = nullptr;
    EXPECT_EQ(decodeFailure(Json::write(document)), Failure::invalidFile);
}

TEST(BackupCodecTest, NormalizedIDNeedsTheHyphenatedForm)
{
    EXPECT_EQ(BackupCodec::normalizedID(bookmarkID), bookmarkID.toLower());
    // One case each for no text, 35 characters, 37 characters, and the right length with a letter
    // that is no hexadecimal digit.
    for (const QString& text :
         {QString(), bookmarkID.left(35), bookmarkID + "0", bookmarkID.toLower().replace('a', 'g')})
        EXPECT_EQ(failureOf([&] { BackupCodec::normalizedID(text); }), Failure::invalidFile) << text.toStdString();
}

}  // namespace
}  // namespace pellora
