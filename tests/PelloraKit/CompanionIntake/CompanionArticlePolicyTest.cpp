/*
 * Checks which bookmarks may be handed to companion processing, what input is built from them, and
 * which cached result belongs to them. The tests build a bookmark with bookmarkWith, pass it
 * through the policy functions and compare the returned values, so no store or network takes part.
 * One overload of makeInput starts from a bookmark and may refuse it, the other takes ready
 * fields; both must reach the same fingerprint for the same content. The last test looks up a
 * result through a cached page of heads and results.
 */
#include "PelloraKit/CompanionIntake/CompanionArticlePolicy.h"

#include "PelloraKit/CompanionSync/CompanionInputFingerprint.h"
#include "PelloraKit/Library/Bookmark.h"
#include "PelloraShareCore/Links/BookmarkURLIdentity.h"
#include "platform/foundation/Text.h"
#include "tests/fixtures/PelloraKit/CompanionFixtures.h"
#include "tests/fixtures/PelloraKit/CompanionStoreFixtures.h"

#include <gtest/gtest.h>

namespace pellora::test {
namespace {

using Profile = ContentProcessingProfile;
namespace Policy = CompanionArticlePolicy;

// The query matters: the fingerprint test passes the same address without it and expects an equal
// fingerprint, so normalization has to drop it.
const QString articleURL = QStringLiteral("https://example.com/story?utm_source=feed");

// Only the language list varies between tests; the locale itself stays POSIX, so results do not
// depend on the machine that runs them.
FixedLocaleProvider localeOf(QStringList languages)
{
    return FixedLocaleProvider(Locale::posix(), std::move(languages));
}

// The defaults describe a bookmark that qualifies once its text is long enough. The title keeps
// spaces at both ends on purpose, so that a test sees at once if a title is trimmed.
std::shared_ptr<Bookmark> bookmarkWith(std::optional<QString> sourceText, std::optional<qint64> version = 7,
                                       Profile profile = Profile::standardArticle,
                                       QString title = QStringLiteral("  Title  "), const QUuid& id = bookmarkA)
{
    return Bookmark::make({.id = id,
                           .urlString = articleURL,
                           .title = std::move(title),
                           .sourceText = std::move(sourceText),
                           .extractionPolicyVersion = version,
                           .processingProfile = profile});
}

QString letters(qsizetype count)
{
    return QString(count, u'a');
}

// Walks both sides of every limit: the version must be present and 7 where 6 is refused, and the
// text is measured after trimming against a minimum that depends on the profile.
TEST(CompanionArticlePolicyTest, ABookmarkQualifiesByItsPolicyVersionAndTrimmedLengthForItsProfile)
{
    struct Row {
        const char* name;
        std::optional<QString> text;
        std::optional<qint64> version;
        Profile profile;
        bool qualifies;
    };
    // Three white space characters, put on both sides of some texts. The article of 299 letters is
    // then 305 characters long and would pass the limit of 300 if it were measured untrimmed.
    const QString padding = QStringLiteral(" \n\t");
    const std::vector<Row> rows{
        {"no policy version", letters(400), std::nullopt, Profile::standardArticle, false},
        {"policy version 6", letters(400), 6, Profile::standardArticle, false},
        {"no source text", std::nullopt, 7, Profile::standardArticle, false},
        {"white space only", QString(400, u' '), 7, Profile::standardArticle, false},
        {"article of 299", padding + letters(299) + padding, 7, Profile::standardArticle, false},
        {"article of 300", padding + letters(300) + padding, 7, Profile::standardArticle, true},
        {"bulletin of 79", letters(79), 7, Profile::conciseBulletin, false},
        {"bulletin of 80", letters(80), 7, Profile::conciseBulletin, true},
        {"blurb of 79", letters(79), 7, Profile::incompleteBlurb, false},
        {"blurb of 80", padding + letters(80), 7, Profile::incompleteBlurb, true},
    };
    const FixedLocaleProvider locale = localeOf({QStringLiteral("en-US")});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto input = Policy::makeInput(*bookmarkWith(row.text, row.version, row.profile), locale);
        // A mismatch ends the test here, so the lines below read the input only when there is one.
        // Rows that qualify have a text, which lets row.text be dereferenced too.
        ASSERT_EQ(input.has_value(), row.qualifies);
        if (!input)
            continue;
        EXPECT_EQ(input->text, Text::trimmed(*row.text));
        EXPECT_EQ(input->profile, toRaw(row.profile));
        EXPECT_EQ(input->title, QStringLiteral("  Title  "));
        EXPECT_EQ(input->bookmarkID, bookmarkA);
        // A bookmark alone says nothing about a device, a Mac or an owner generation, so these
        // three stay empty in an input made from it.
        EXPECT_FALSE(input->deviceContext);
        EXPECT_FALSE(input->targetMacID);
        EXPECT_FALSE(input->ownerGeneration);
    }
}

TEST(CompanionArticlePolicyTest, TheLanguageIsTheMacsPreferenceNeverTheBookmarks)
{
    const auto bookmark = bookmarkWith(letters(400));
    struct Row {
        QStringList languages;
        const char* expected;
    };
    // The first preference that can be used wins, not simply the first: French is passed over for
    // Japanese. A region is dropped but the script kept (zh-Hant-TW gives zh-Hant), and German
    // alone falls back to English.
    for (const Row& row : {Row{{QStringLiteral("fr-FR"), QStringLiteral("ja-JP")}, "ja"},
                           Row{{QStringLiteral("zh-Hant-TW")}, "zh-Hant"}, Row{{QStringLiteral("de")}, "en"}}) {
        SCOPED_TRACE(row.expected);
        const auto input = Policy::makeInput(*bookmark, localeOf(row.languages));
        ASSERT_TRUE(input);
        EXPECT_EQ(input->language, QString::fromLatin1(row.expected));
    }
}

TEST(CompanionArticlePolicyTest, TitleAndTextAreCutOnCharacterBoundariesAndTheFingerprintCoversTheCutText)
{
    // Three emoji tied by two zero-width joiners: one visible character but 8 UTF-16 units. A cut
    // at 512 units would keep 64 of them, and a cut at an odd place would split one; the title has
    // to keep 512 whole ones out of 600.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    QString title;
    for (int i = 0; i < 600; ++i)
        title += family;
    // The one "b" sits at position 8001, just past the limit, so any text that still holds it was
    // cut too late.
    const QString text = letters(8000) + QStringLiteral("b");
    const auto input
        = Policy::makeInput(*bookmarkWith(text, 7, Profile::standardArticle, title), localeOf({QStringLiteral("en")}));
    ASSERT_TRUE(input);
    EXPECT_EQ(Text::graphemeCount(input->title), 512);
    EXPECT_EQ(input->title, family.repeated(512));
    EXPECT_EQ(input->text, letters(8000));
    // The expected value is computed from the title and text after the cut. Hashing the full ones
    // would make the fingerprint disagree with what the input carries.
    EXPECT_EQ(input->fingerprint,
              CompanionInputFingerprint::make(BookmarkURLIdentity::normalize(articleURL), input->title, letters(8000),
                                              7, QStringLiteral("standardArticle")));
}

TEST(CompanionArticlePolicyTest, TheFingerprintFollowsContentNotBookmarkOrLanguage)
{
    // Differs from the bookmark's input in id, language, URL query and a leading newline. None of
    // these may change the fingerprint, while the id and the language must still arrive in the
    // input as given.
    const auto viaSource = Policy::makeInput(bookmarkB, QStringLiteral("https://example.com/story"),
                                             QStringLiteral("  Title  "), QStringLiteral("\n") + letters(400),
                                             QStringLiteral("standardArticle"), QStringLiteral("ko"));
    const auto viaBookmark = Policy::makeInput(*bookmarkWith(letters(400)), localeOf({QStringLiteral("ja")}));
    ASSERT_TRUE(viaBookmark);
    EXPECT_EQ(viaSource.fingerprint, viaBookmark->fingerprint);
    EXPECT_EQ(viaSource.bookmarkID, bookmarkB);
    EXPECT_EQ(viaSource.language, QStringLiteral("ko"));
    EXPECT_EQ(viaSource.text, letters(400));

    // Against viaSource only the profile really changes, since the missing newline was trimmed
    // away there. The different fingerprint therefore comes from the profile.
    const auto bulletin
        = Policy::makeInput(bookmarkB, QStringLiteral("https://example.com/story"), QStringLiteral("  Title  "),
                            letters(400), QStringLiteral("conciseBulletin"), QStringLiteral("ko"));
    EXPECT_NE(bulletin.fingerprint, viaSource.fingerprint);
}

TEST(CompanionArticlePolicyTest, AutomaticEligibilityNeedsBothTheModeAndTheBookmarksMark)
{
    const auto bookmark = bookmarkWith(letters(400));
    // Three states of the mark are tried with the mode on: never set, set to false and set to
    // true. Only the last one qualifies, so an unset mark counts as a no.
    EXPECT_FALSE(Policy::isEligibleForAutomatic(*bookmark, true));
    bookmark->setCompanionAutomaticEligible(false);
    EXPECT_FALSE(Policy::isEligibleForAutomatic(*bookmark, true));
    bookmark->setCompanionAutomaticEligible(true);
    EXPECT_TRUE(Policy::isEligibleForAutomatic(*bookmark, true));
    EXPECT_FALSE(Policy::isEligibleForAutomatic(*bookmark, false));
}

TEST(CompanionArticlePolicyTest, TheMacResultIsTheHeadsLastResultOfTheBookmarksFingerprint)
{
    // This result carries an intake id, as one made for an intake does. It is otherwise reachable
    // through its head, so only that id can be the reason to refuse it.
    const QUuid intakeRequest = uuid("9C9C9C9C-0000-4000-8000-00000000009C");
    CompanionResult own = resultFor(requestA, fingerprintA);
    CompanionResult ofIntake = resultFor(intakeRequest, fingerprintA);
    ofIntake.intakeID = intakeRequest;
    struct Row {
        const char* name;
        std::optional<QString> bookmarkFingerprint;
        CompanionCachedPage page;
        bool found;
    };
    // The first row meets all conditions and each later row breaks one of them, so a failure
    // points to the condition that is no longer checked.
    const std::vector<Row> rows{
        {"the head's last result", fingerprintA, pageOf({}, {headFor(bookmarkA, requestA, requestA)}, {own}), true},
        {"no fingerprint on the bookmark", std::nullopt, pageOf({}, {headFor(bookmarkA, requestA, requestA)}, {own}),
         false},
        {"no head", fingerprintA, pageOf({}, {headFor(bookmarkB, requestA, requestA)}, {own}), false},
        {"a cancelled head", fingerprintA, pageOf({}, {headFor(bookmarkA, requestA, requestA, true)}, {own}), false},
        {"a head without last result", fingerprintA, pageOf({}, {headFor(bookmarkA, requestA)}, {own}), false},
        {"another fingerprint", fingerprintB, pageOf({}, {headFor(bookmarkA, requestA, requestA)}, {own}), false},
        {"an intake's result", fingerprintA, pageOf({}, {headFor(bookmarkA, intakeRequest, intakeRequest)}, {ofIntake}),
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto bookmark = bookmarkWith(letters(400));
        // The fingerprint is set directly and not computed from the 400 letters; the lookup
        // compares the stored value with the one in the result.
        bookmark->setCompanionInputFingerprint(row.bookmarkFingerprint);
        const auto result = Policy::macResult(*bookmark, row.page);
        EXPECT_EQ(result, row.found ? std::optional(own) : std::nullopt);
    }
}

}  // namespace
}  // namespace pellora::test
