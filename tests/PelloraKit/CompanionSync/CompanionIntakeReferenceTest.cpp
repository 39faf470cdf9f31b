/*
 * Checks how an intake reference and a fetched source become the input of a companion job, and how
 * the reference itself is built from a share intake. The helpers supply a reference with no device
 * context, target Mac or owner generation, and a source that is varied by text and profile. Tests
 * that expect a refusal go through a helper that turns the exception into an optional, so
 * acceptance and the kind of failure compare as plain values. The last test covers equality of
 * intake dispositions, including the head one may carry.
 */
#include "PelloraKit/CompanionSync/CompanionIntakeReference.h"
#include "PelloraKit/CompanionSync/CompanionInputFingerprint.h"
#include "PelloraKit/CompanionSync/CompanionIntakeDisposition.h"
#include "PelloraKit/CompanionSync/CompanionIntakeSourceFailure.h"
#include "PelloraShareCore/Identity/ShareCompanionIntake.h"
#include "PelloraShareCore/Links/BookmarkURLIdentity.h"
#include "tests/fixtures/PelloraKit/CompanionFixtures.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using Profile = ContentProcessingProfile;

CompanionIntakeReference reference()
{
    CompanionIntakeReference reference;
    reference.id = test::requestA;
    reference.bookmarkID = test::bookmarkA;
    reference.accountScope = QStringLiteral("_scope");
    reference.originalDigest = QString(64, u'd');
    reference.createdAt = test::createdA;
    reference.automaticSince = test::createdA;
    reference.urlIdentity = QStringLiteral("https://example.com/a");
    return reference;
}

CompanionIntakeSource source(const QString& text, Profile profile)
{
    return {QStringLiteral("Title"), text, profile, CompanionIntakeSource::Origin::urlFetch};
}

// Empty means that makeInput returned normally; its result is dropped here. Other exception types
// are not caught and so fail the calling test.
std::optional<CompanionIntakeSourceFailure::Case> failureOf(const CompanionIntakeReference& ref,
                                                            const CompanionIntakeSource& from)
{
    try {
        ref.makeInput(from);
    } catch (const CompanionIntakeSourceFailure& failure) {
        return failure.errorCase();
    }
    return std::nullopt;
}

TEST(CompanionIntakeReference, SourceLengthsPerProfile)
{
    // Four whitespace characters on each side: a text of 299 letters arrives as 307 characters and
    // must still be refused, so the minimum is measured on the trimmed text.
    const QString pad = QStringLiteral(" \n\t ");
    struct Row {
        Profile profile;
        qsizetype characters;
        bool accepted;
    };
    // The rows sit on both sides of each minimum, 300 for a standard article and 80 for a concise
    // bulletin. An incomplete blurb is refused at any length tried, even 5000.
    for (const Row& row : {Row{Profile::standardArticle, 299, false}, Row{Profile::standardArticle, 300, true},
                           Row{Profile::conciseBulletin, 79, false}, Row{Profile::conciseBulletin, 80, true},
                           Row{Profile::incompleteBlurb, 80, false}, Row{Profile::incompleteBlurb, 5000, false}}) {
        const auto failure = failureOf(reference(), source(pad + QString(row.characters, u'x') + pad, row.profile));
        EXPECT_EQ(!failure, row.accepted) << toRaw(row.profile).toStdString() << " " << row.characters;
        if (failure) {
            EXPECT_EQ(*failure, CompanionIntakeSourceFailure::Case::insufficientSource);
        }
    }
    // Without a URL identity the source is refused with the same case, although 5000 characters
    // are far above the minimum.
    CompanionIntakeReference blank = reference();
    blank.urlIdentity.clear();
    EXPECT_EQ(failureOf(blank, source(QString(5000, u'x'), Profile::standardArticle)),
              CompanionIntakeSourceFailure::Case::insufficientSource);
}

TEST(CompanionIntakeReference, InputIsCutTrimmedAndFingerprinted)
{
    CompanionIntakeReference ref = reference();
    // The context names macB as the device while the target is macA, so taking one id for the
    // other would show in the checks below.
    ref.deviceContext = CompanionDeviceContext{{test::macB, QStringLiteral("Phone")}, QStringLiteral("ko"), {}};
    ref.targetMacID = test::macA;
    ref.ownerGeneration = 4;
    CompanionIntakeSource from
        = source(QStringLiteral("\n  ") + QString(9000, u'y') + QStringLiteral("  \n"), Profile::conciseBulletin);
    // 601 characters with a leading space, to tell cutting from trimming in the title.
    from.title = QStringLiteral(" ") + QString(600, u't');

    const CompanionInput input = ref.makeInput(from);
    // The three leading whitespace characters go before the cut. Cutting first would leave 3 +
    // 7997 characters and, once trimmed, a text of 7997.
    EXPECT_EQ(input.text, QString(8000, u'y'));
    // The title is cut to 512 characters but keeps its leading space: 1 + 511.
    EXPECT_EQ(input.title, QStringLiteral(" ") + QString(511, u't'));
    EXPECT_EQ(input.profile, QStringLiteral("conciseBulletin"));
    EXPECT_EQ(input.language, QStringLiteral("ko"));
    EXPECT_EQ(input.deviceContext, ref.deviceContext);
    EXPECT_EQ(input.targetMacID, test::macA);
    EXPECT_EQ(input.ownerGeneration, 4);
    EXPECT_EQ(input.bookmarkID, test::bookmarkA);
    // The fingerprint is computed over the title and text as they stand in the input, not over the
    // raw source.
    EXPECT_EQ(input.fingerprint,
              CompanionInputFingerprint::make(ref.urlIdentity, input.title, QString(8000, u'y'), 7,
                                              QStringLiteral("conciseBulletin")));
    // The input's language comes from the device context, so a reference without one yields none.
    EXPECT_EQ(reference().makeInput(source(QString(300, u'z'), Profile::standardArticle)).language, std::nullopt);
}

TEST(CompanionIntakeReference, FromTheIntakeCopiesDigestsAndNormalisesTheURL)
{
    const QString url = QStringLiteral("https://Example.com/a?utm_source=x");
    const ShareCompanionIntake intake(test::requestA, test::bookmarkA, url, QStringLiteral("T"), std::nullopt,
                                      Date(731290020.5), QStringLiteral("scope"), Date(731290000), 3);
    const CompanionIntakeReference ref = CompanionIntakeReference::from(intake);
    EXPECT_EQ(ref.id, intake.id());
    EXPECT_EQ(ref.originalDigest, intake.digest());
    // The expected value comes from BookmarkURLIdentity itself: this pins that the reference uses
    // that normalisation, not what the normalisation yields.
    EXPECT_EQ(ref.urlIdentity, BookmarkURLIdentity::normalize(url));
    EXPECT_EQ(ref.controlRevision, 3);
    // Seven days of 86400 s after the creation time, with the half second kept: 731894820.5.
    EXPECT_EQ(ref.expiresAt(), Date(731290020.5 + 604800));
    EXPECT_EQ(ref.accountScope, QStringLiteral("scope"));
}

TEST(CompanionIntakeDisposition, SourceFailedComparesItsHead)
{
    // Differs from the current head in its generation alone, which must be enough to make two
    // dispositions unequal.
    CompanionHead other = test::currentHead();
    other.generation = 9;
    EXPECT_EQ(CompanionIntakeDisposition::sourceFailed(test::currentHead()),
              CompanionIntakeDisposition::sourceFailed(test::currentHead()));
    EXPECT_NE(CompanionIntakeDisposition::sourceFailed(test::currentHead()),
              CompanionIntakeDisposition::sourceFailed(other));
    EXPECT_EQ(CompanionIntakeDisposition(CompanionIntakeDisposition::Case::expired),
              CompanionIntakeDisposition(CompanionIntakeDisposition::Case::expired));
    EXPECT_EQ(toRaw(CompanionIntakeDisposition::Case::sourceFailed), QStringLiteral("sourceFailed"));
}

}  // namespace
}  // namespace pellora
