/*
 * Checks which summary a bookmark shows when its own text, results from a Mac and queued commands
 * compete. Each test builds a cached page, outbox, aliases and shared entries, passes them through
 * snapshotOf and asks the finished snapshot. The tests follow the choice from the inside out:
 * first whether a result or request still counts, then which of the direct, alias and merged
 * intake results wins, and last whether the Mac's text or the regular one is selected or
 * previewed. A changed page needs a new snapshotOf call, which is why the tests build snapshots
 * again after editing one.
 */
#include "PelloraKit/CompanionStores/CompanionSummarySnapshot.h"
#include "PelloraKit/Library/Bookmark.h"
#include "PelloraShareCore/Links/BookmarkURLIdentity.h"
#include "tests/fixtures/PelloraKit/CompanionStoreFixtures.h"

#include <gtest/gtest.h>

namespace pellora::test {
namespace {

using Source = CompanionSummarySource;
const QString url = QStringLiteral("https://example.com/article");
const QUuid phone = uuid("D0000000-0000-4000-8000-000000000001");

// Wraps a command as an outbox entry. The entry id is the same for each call, so tests with two
// commands tell them apart by their order and content, not by id.
CompanionOutboxEntry queued(const CompanionCommand& command)
{
    return {uuid("C1000000-0000-4000-8000-000000000001"), command};
}

// The bookmark uses the shared url, which addMergedIntake also normalizes for its entry, so the
// two have the same URL identity. Passing nullopt as the fingerprint gives a bookmark whose input
// has not been fingerprinted.
std::shared_ptr<Bookmark> bookmark(const QUuid& id, std::optional<QString> fingerprint = fingerprintA,
                                   std::optional<QString> tldr = std::nullopt)
{
    auto made = Bookmark::make({.id = id, .urlString = url, .tldr = std::move(tldr)});
    made->setCompanionInputFingerprint(std::move(fingerprint));
    return made;
}

// Puts the arguments in the order the constructor wants and fixes its last one to "abc". Shared
// entries and intake resolutions in these tests carry the same text as their accountScope.
CompanionSummarySnapshot snapshotOf(const CompanionCachedPage& page, std::vector<CompanionOutboxEntry> outbox = {},
                                    std::vector<CompanionBookmarkAlias> aliases = {},
                                    std::vector<SharedCompanionStore::Entry> entries = {},
                                    std::map<QUuid, bool> prefersRegular = {})
{
    return CompanionSummarySnapshot(page, outbox, std::move(prefersRegular), aliases, std::move(entries),
                                    QStringLiteral("abc"));
}

TEST(CompanionSummarySnapshotTest, ControlTestKeepsOnlyResultsOfTheCurrentPairing)
{
    CompanionControl control = controlSelecting(macA, 3);
    // The device context names the phone that the control belongs to. Without it a result that
    // names a client has nothing to be compared with, which the sixth case below checks.
    control.deviceContext = CompanionDeviceContext{};
    control.deviceContext->client.id = phone;
    const auto result = [](std::optional<QUuid> client, std::optional<QUuid> mac, std::optional<qint64> generation) {
        CompanionResult made = resultFor(requestA);
        made.clientDeviceID = client;
        made.macID = mac;
        made.ownerGeneration = generation;
        return made;
    };
    // A result that names no client is kept when the page has no control, whatever Mac it names. A
    // result that names the phone is kept only if client, Mac and generation all agree with the
    // control: generation 3 passes, while 4 or a missing one does not.
    const struct {
        CompanionResult result;
        std::optional<CompanionControl> control;
        bool kept;
    } cases[] = {
        {result(std::nullopt, macB, std::nullopt), std::nullopt, true},
        {result(phone, macA, 3), control, true},
        {result(phone, macA, std::nullopt), control, false},
        {result(phone, macA, 4), control, false},
        {result(phone, macA, 3), std::nullopt, false},
        {result(phone, macA, 3), controlSelecting(macA, 3), false},
        {result(phone, macB, 3), control, false},
        {result(phone, std::nullopt, 3), control, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        CompanionCachedPage page = pageOf({}, {}, {cases[i].result});
        page.control = cases[i].control;
        // The index is printed on failure, as the cases have no names.
        EXPECT_EQ(CompanionSummarySnapshot::resultMatchesControl(cases[i].result, page), cases[i].kept) << i;
    }
}

TEST(CompanionSummarySnapshotTest, OutboxAndCurrentRequestTest)
{
    const auto submit1 = queued(CompanionCommand::submit(jobFor(bookmarkA, requestA, fingerprintA)));
    const auto cancel = queued(CompanionCommand::cancel(bookmarkA, requestA));
    const auto submit2 = queued(CompanionCommand::submit(jobFor(bookmarkA, requestB, fingerprintB)));
    // Outbox commands are applied in order. The later cancel marks the bookmark as cancelled, but
    // the input of the earlier submit stays listed as pending.
    const auto afterCancel = snapshotOf({}, {submit1, cancel});
    EXPECT_TRUE(afterCancel.cancelled.contains(bookmarkA));
    EXPECT_EQ(afterCancel.pendingInputs.at(bookmarkA), fingerprintA);
    // The other way round, a submit after the cancel lifts the cancellation, and its fingerprintB
    // becomes the pending input.
    const auto resubmitted = snapshotOf({}, {cancel, submit2});
    EXPECT_FALSE(resubmitted.cancelled.contains(bookmarkA));
    EXPECT_EQ(resubmitted.pendingInputs.at(bookmarkA), fingerprintB);

    // With no job, head or command known, nothing contradicts the fingerprint, so it counts as
    // current.
    EXPECT_TRUE(CompanionSummarySnapshot().isCurrent(bookmarkA, fingerprintA, std::nullopt, std::nullopt));
    const CompanionCachedPage page
        = pageOf({jobFor(bookmarkA, requestA, fingerprintB)}, {headFor(bookmarkA, requestA)});
    // A queued cancel makes even the matching fingerprintB stale. Passing the cancelled request as
    // the last argument lifts that, so the caller can still ask about that very request.
    const auto cancelled = snapshotOf(page, {cancel});
    EXPECT_FALSE(cancelled.isCurrent(bookmarkA, fingerprintB, std::nullopt, std::nullopt));
    EXPECT_TRUE(cancelled.isCurrent(bookmarkA, fingerprintB, std::nullopt, requestA));
    const auto plain = snapshotOf(page);
    // The head's job was made from fingerprintB, so fingerprintA is stale. Naming the head's
    // request as the third argument makes it current despite the different fingerprint.
    EXPECT_FALSE(plain.isCurrent(bookmarkA, fingerprintA, std::nullopt, std::nullopt));
    EXPECT_TRUE(plain.isCurrent(bookmarkA, fingerprintA, requestA, std::nullopt));
    // A queued submit outranks that exception: its pending fingerprintB differs from fingerprintA,
    // so naming requestA no longer helps.
    EXPECT_FALSE(snapshotOf(page, {submit2}).isCurrent(bookmarkA, fingerprintA, requestA, std::nullopt));
}

TEST(CompanionSummarySnapshotTest, DirectResultLeavesOutReceiptsAndBlankText)
{
    // The head names requestA both as its current request and as its last result, so the result
    // can be reached from bookmarkA without an alias.
    const CompanionCachedPage base = pageOf({}, {headFor(bookmarkA, requestA, requestA)},
                                            {resultFor(requestA, fingerprintA, QStringLiteral("  Sum  "))});
    // The text comes back with its outer spaces. Blank text is refused further down, but text that
    // has content is not trimmed.
    EXPECT_EQ(snapshotOf(base).directResult(bookmarkA, fingerprintA, std::nullopt)->text, QStringLiteral("  Sum  "));
    EXPECT_FALSE(snapshotOf(base).directResult(bookmarkA, fingerprintB, std::nullopt));

    CompanionCachedPage blank = base;
    blank.results[0].text = QStringLiteral(" \n");
    EXPECT_FALSE(snapshotOf(blank).directResult(bookmarkA, fingerprintA, std::nullopt));
    CompanionCachedPage receipt = base;
    // An intakeID on the result marks it as a receipt for a share intake, so it must not be shown
    // as a summary.
    receipt.results[0].intakeID = requestA;
    EXPECT_FALSE(snapshotOf(receipt).directResult(bookmarkA, fingerprintA, std::nullopt));
    SharedCompanionStore::Entry entry;
    entry.id = requestA;
    // A request also counts as a receipt when a shared entry has its id, even though the page
    // holds no result at all.
    EXPECT_TRUE(snapshotOf({}, {}, {}, {entry}).isReceipt(requestA));
}

TEST(CompanionSummaryPreviewTest, CollapsesWhiteSpaceAndCutsAt160Characters)
{
    // Each inner run of white space becomes one space, and the runs at both ends disappear.
    EXPECT_EQ(CompanionSummaryPreview::make(QStringLiteral("  one \n\t two  \n"), Source::mac),
              (CompanionSummaryPreview{QStringLiteral("one two"), Source::mac}));
    // U+3000, the ideographic space, counts as white space too, so nothing is left and there is no
    // preview.
    EXPECT_FALSE(CompanionSummaryPreview::make(QStringLiteral(" \n\u3000"), Source::regular));
    const QString exact(160, u'a');
    EXPECT_EQ(CompanionSummaryPreview::make(exact, Source::regular)->text, exact);
    // 161 collapsed characters: the first 159, trailing space trimmed, and an ellipsis.
    const QString longer = QString(158, u'a') + QStringLiteral("  b") + QString(10, u'c');
    EXPECT_EQ(CompanionSummaryPreview::make(longer, Source::regular)->text,
              QString(158, u'a') + QStringLiteral("\u2026"));
    // Here the text collapses to 157 + 2 + 10 = 169 characters. The first 159 end in "b", so
    // nothing is trimmed and the ellipsis brings the preview to exactly 160.
    const QString spaced = QString(157, u'a') + QStringLiteral(" b") + QString(10, u'c');
    EXPECT_EQ(CompanionSummaryPreview::make(spaced, Source::regular)->text,
              QString(157, u'a') + QStringLiteral(" b\u2026"));
}

struct CurrentMacResultTest : ::testing::Test {
    // Source bookmarks whose identifier texts sort "1…" before "A…".
    const QUuid sourceDigit = uuid("10000000-0000-4000-8000-000000000001");
    const QUuid sourceLetter = uuid("A0000000-0000-4000-8000-000000000001");
    const QUuid intake = uuid("B0000000-0000-4000-8000-000000000001");
    const QUuid intakeSource = uuid("B1000000-0000-4000-8000-000000000001");
    const QUuid requestDigit = uuid("1A000000-0000-4000-8000-000000000001");
    const QUuid requestLetter = uuid("1F000000-0000-4000-8000-000000000001");

    // Ties the source bookmark to bookmarkA under fingerprintA, the same fingerprint that the
    // results of aliasPage carry.
    CompanionBookmarkAlias alias(const QUuid& source) const { return {bookmarkA, source, fingerprintA, {}, {}, {}}; }

    // Both results hang on the heads of the source bookmarks and none on bookmarkA, so bookmarkA
    // can reach them only through its aliases. The two dates let a test decide which result is
    // newer.
    CompanionCachedPage aliasPage(Date digitAt, Date letterAt) const
    {
        return pageOf(
            {}, {headFor(sourceDigit, requestDigit, requestDigit), headFor(sourceLetter, requestLetter, requestLetter)},
            {resultFor(requestDigit, fingerprintA, QStringLiteral("digit"), digitAt),
             resultFor(requestLetter, fingerprintA, QStringLiteral("letter"), letterAt)});
    }

    // A share intake saved as intakeSource, merged into bookmarkA, with its result on intakeSource's head.
    void addMergedIntake(CompanionCachedPage& page, std::vector<SharedCompanionStore::Entry>& entries) const
    {
        SharedCompanionStore::Entry entry;
        entry.id = intake;
        entry.bookmarkID = intakeSource;
        entry.accountScope = QStringLiteral("abc");
        entry.originalDigest = QStringLiteral("digest");
        entry.urlIdentity = BookmarkURLIdentity::normalize(url);
        entry.canonicalID = bookmarkA;
        entry.status = SharedCompanionStore::Status::sent;
        entries.push_back(entry);
        CompanionHead head = headFor(intakeSource, intake, intake);
        // The resolution repeats the entry's id, bookmark, scope, digest and URL identity, so that
        // entry and head describe the same intake. Change these values on both sides together.
        head.intakeResolution.emplace();
        head.intakeResolution->intakeID = intake;
        head.intakeResolution->requestID = intake;
        head.intakeResolution->bookmarkID = intakeSource;
        head.intakeResolution->accountScope = QStringLiteral("abc");
        head.intakeResolution->payloadDigest = QStringLiteral("digest");
        head.intakeResolution->urlIdentity = *entry.urlIdentity;
        // Deliberately not bookmarkA's fingerprintA, so a result found this way can't have come
        // from comparing the bookmark's own fingerprint.
        head.intakeResolution->fingerprint = fingerprintB;
        page.heads.push_back(head);
        CompanionJob job = jobFor(intakeSource, intake, fingerprintB, CompanionJobState::completed);
        job.intakeID = intake;
        page.jobs.push_back(job);
        page.results.push_back(resultFor(intake, fingerprintB, QStringLiteral("intake"), createdA));
    }
};

TEST_F(CurrentMacResultTest, AliasCandidatesByDateThenSourceIdentifierText)
{
    const auto aliases = std::vector{alias(sourceLetter), alias(sourceDigit)};
    const auto later = snapshotOf(aliasPage(createdA, createdA.addingSeconds(1)), {}, aliases);
    // The letter result is one second newer and wins, although its source sorts last.
    EXPECT_EQ(later.currentMacResultWithSource(*bookmark(bookmarkA))->sourceBookmarkID, sourceLetter);
    const auto tie = snapshotOf(aliasPage(createdA, createdA), {}, aliases);
    // With equal dates the source whose text sorts first wins, "1…" before "A…". The aliases list
    // the letter first, so their order isn't what decides.
    EXPECT_EQ(tie.currentMacResultWithSource(*bookmark(bookmarkA))->sourceBookmarkID, sourceDigit);
    // An alias result is matched by fingerprint, so a bookmark without one gets none.
    EXPECT_FALSE(tie.currentMacResultWithSource(*bookmark(bookmarkA, std::nullopt)));
}

TEST_F(CurrentMacResultTest, DirectResultHidesAliasesAndMergedIntakeHidesBoth)
{
    // Both alias results are 100 seconds newer than the direct and the intake result, so neither
    // of those can win by date.
    CompanionCachedPage page = aliasPage(createdA.addingSeconds(100), createdA.addingSeconds(100));
    page.heads.push_back(headFor(bookmarkA, requestA, requestA));
    page.results.push_back(resultFor(requestA, fingerprintA, QStringLiteral("direct"), createdA));
    const auto aliases = std::vector{alias(sourceLetter), alias(sourceDigit)};
    // results.back() is the direct result only until addMergedIntake appends its own, so this
    // check has to come before that call.
    EXPECT_EQ(snapshotOf(page, {}, aliases).currentMacResultWithSource(*bookmark(bookmarkA)),
              (CompanionMacResult{page.results.back(), bookmarkA}));

    // The merged intake's head at the intake belongs to intakeSource; bookmarkA's own head moved on
    // to a request of its own, so make bookmarkA head-less for the intake to apply.
    std::erase_if(page.heads, [&](const CompanionHead& head) { return head.bookmarkID == bookmarkA; });
    std::vector<SharedCompanionStore::Entry> entries;
    addMergedIntake(page, entries);
    const auto merged = snapshotOf(page, {}, aliases, entries);
    const auto found = merged.currentMacResultWithSource(*bookmark(bookmarkA));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->result.text, QStringLiteral("intake"));
    EXPECT_EQ(found->sourceBookmarkID, intakeSource);
    // Without a fingerprint of its own the bookmark still gets the merged intake's result.
    EXPECT_TRUE(merged.currentMacResultWithSource(*bookmark(bookmarkA, std::nullopt)));
    // A queued command for the bookmark turns the intake tier off.
    const auto withCancel = snapshotOf(page, {queued(CompanionCommand::cancel(bookmarkA, requestA))}, aliases, entries);
    // The cancel names requestA, not the intake's request. A command for the bookmark is enough,
    // whichever request it is about.
    EXPECT_FALSE(withCancel.mergedIntakeResult(*bookmark(bookmarkA)));
    // A head of bookmarkA at a request of its own stops it too.
    page.heads.push_back(headFor(bookmarkA, requestC));
    // The new head has no result yet, but its requestC already replaces the intake.
    EXPECT_FALSE(snapshotOf(page, {}, aliases, entries).mergedIntakeResult(*bookmark(bookmarkA)));
}

TEST(CompanionSummarySelectionTest, PreferenceAndAppliedResults)
{
    const CompanionCachedPage page = pageOf({}, {headFor(bookmarkA, requestA, requestA)}, {resultFor(requestA)});
    const auto regular = CompanionSummarySelection{QStringLiteral("Own"), Source::regular, std::nullopt};
    // A Mac selection carries the completion date of its result, while a regular one has no date.
    const auto mac = CompanionSummarySelection{QStringLiteral("Summary"), Source::mac, resultFor(requestA).completedAt};

    // With both texts present and no preference set, the Mac's text is selected. A preference for
    // the regular text turns that round, but only if the bookmark's own text isn't blank.
    EXPECT_EQ(snapshotOf(page).selection(*bookmark(bookmarkA, fingerprintA, QStringLiteral("Own"))), mac);
    EXPECT_EQ(snapshotOf(page, {}, {}, {}, {{bookmarkA, true}})
                  .selection(*bookmark(bookmarkA, fingerprintA, QStringLiteral("Own"))),
              regular);
    EXPECT_EQ(snapshotOf(page, {}, {}, {}, {{bookmarkA, true}})
                  .selection(*bookmark(bookmarkA, fingerprintA, QStringLiteral("  "))),
              mac);
    auto saved = bookmark(bookmarkA, fingerprintA, QStringLiteral("Own"));
    saved->setSavedCompanionPrefersRegular(true);
    // An entry in the snapshot's map outranks the preference saved on the bookmark, even when it
    // is false. The saved one counts only when the map has no entry.
    EXPECT_EQ(snapshotOf(page, {}, {}, {}, {{bookmarkA, false}}).selection(*saved), mac);
    EXPECT_EQ(snapshotOf(page).selection(*saved), regular);

    // Taken over already: a classified result whose text is the ready bookmark's summary.
    auto applied = bookmark(bookmarkA, fingerprintA, QStringLiteral(" Summary\n"));
    applied->setProcessingStatus(ProcessingStatus::ready);
    const auto snapshot = snapshotOf(page);
    // The comparison ignores outer white space, so " Summary\n" matches "Summary", yet the
    // selection returns the bookmark's text as it stands.
    EXPECT_EQ(snapshot.selection(*applied),
              (CompanionSummarySelection{QStringLiteral(" Summary\n"), Source::regular, std::nullopt}));
    EXPECT_FALSE(snapshot.pendingMacResult(*applied));
    CompanionCachedPage unclassified = page;
    unclassified.results[0].kind.reset();
    // A result without a kind isn't treated as taken over, so it stays pending although the texts
    // match.
    EXPECT_TRUE(snapshotOf(unclassified).pendingMacResult(*applied));

    // The regular preview comes first even with a Mac result.
    EXPECT_EQ(snapshot.preview(*bookmark(bookmarkA, fingerprintA, QStringLiteral("Own"))),
              (CompanionSummaryPreview{QStringLiteral("Own"), Source::regular}));
    EXPECT_EQ(snapshot.preview(*bookmark(bookmarkA)),
              (CompanionSummaryPreview{QStringLiteral("Summary"), Source::mac}));
}

}  // namespace
}  // namespace pellora::test
