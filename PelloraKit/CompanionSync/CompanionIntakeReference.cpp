/*
 * Turns a share intake, either fresh or read back from the shared store, into one comparable
 * reference, and turns that reference plus the acquired article text into a job input. Both from
 * overloads fill the same fields, so references to one intake can be compared whichever way they
 * were made. makeInput tests the source before it builds anything, and its refusals leave through
 * the same insufficientSource failure.
 */
#include "PelloraKit/CompanionSync/CompanionIntakeReference.h"

#include "PelloraKit/CompanionSync/CompanionInputFingerprint.h"
#include "PelloraKit/CompanionSync/CompanionIntakeSourceFailure.h"
#include "PelloraShareCore/Identity/CompanionText.h"
#include "PelloraShareCore/Identity/ShareCompanionIntake.h"
#include "PelloraShareCore/Links/BookmarkURLIdentity.h"
#include "platform/foundation/Text.h"

namespace pellora {

namespace {

[[noreturn]] void insufficient()
{
    throw CompanionIntakeSourceFailure(CompanionIntakeSourceFailure::Case::insufficientSource);
}

}  // namespace

CompanionIntakeReference CompanionIntakeReference::from(const ShareCompanionIntake& intake)
{
    CompanionIntakeReference reference;
    reference.originalDigest = intake.digest();
    reference.deviceContext = intake.deviceContext();
    reference.targetMacID = intake.targetMacID();
    reference.ownerGeneration = intake.ownerGeneration();
    reference.id = intake.id();
    reference.bookmarkID = intake.bookmarkID();
    reference.accountScope = intake.accountScope();
    reference.createdAt = intake.createdAt();
    reference.automaticSince = intake.automaticSince();
    reference.controlRevision = intake.controlRevision();
    reference.urlIdentity = BookmarkURLIdentity::normalize(intake.urlString());
    return reference;
}

CompanionIntakeReference CompanionIntakeReference::from(const SharedCompanionStore::Entry& entry)
{
    CompanionIntakeReference reference;
    reference.deviceContext = entry.deviceContext;
    reference.targetMacID = entry.targetMacID;
    reference.ownerGeneration = entry.ownerGeneration;
    reference.id = entry.id;
    reference.bookmarkID = entry.bookmarkID;
    reference.accountScope = entry.accountScope;
    reference.originalDigest = entry.originalDigest;
    reference.createdAt = entry.createdAt;
    reference.automaticSince = entry.automaticSince;
    reference.controlRevision = entry.controlRevision;
    reference.urlIdentity = entry.urlIdentity.value_or(QString());
    return reference;
}

CompanionInput CompanionIntakeReference::makeInput(const CompanionIntakeSource& source) const
{
    if (urlIdentity.isEmpty())
        insufficient();
    // The length is taken after trimming, so padding cannot lift a text over its minimum: 290
    // characters with 20 spaces behind them count as 290 and fail the 300 of a standard article.
    const QString text = Text::trimmed(source.text);
    const qsizetype length = Text::graphemeCount(text);
    switch (source.profile) {
    case ContentProcessingProfile::standardArticle:
        if (length < minimumArticleLength)
            insufficient();
        break;
    case ContentProcessingProfile::conciseBulletin:
        if (length < minimumShortLength)
            insufficient();
        break;
    // insufficient() does not return, so this case needs no break and control never reaches the
    // input below it.
    case ContentProcessingProfile::incompleteBlurb: insufficient();
    }

    CompanionInput input;
    input.deviceContext = deviceContext;
    input.targetMacID = targetMacID;
    input.ownerGeneration = ownerGeneration;
    input.bookmarkID = bookmarkID;
    input.title = Text::prefixGraphemes(source.title, CompanionInput::maximumTitleLength);
    input.text = Text::prefixGraphemes(text, CompanionInput::maximumTextLength);
    input.profile = toRaw(source.profile);
    // Hashes the title and text as already cut into the input, not the raw source, so the digest
    // can be made again from the input and the URL identity alone.
    input.fingerprint = CompanionInputFingerprint::make(urlIdentity, input.title, input.text,
                                                        CompanionInputFingerprint::policyVersion, *input.profile);
    if (deviceContext)
        input.language = deviceContext->language;
    return input;
}

bool operator==(const CompanionIntakeReference& a, const CompanionIntakeReference& b)
{
    // Written out by hand because the account scope and URL identity compare through
    // CompanionText::equal; a field added to the struct is ignored by equality until it is added
    // here.
    return a.deviceContext == b.deviceContext && a.targetMacID == b.targetMacID
        && a.ownerGeneration == b.ownerGeneration && a.id == b.id && a.bookmarkID == b.bookmarkID
        && CompanionText::equal(a.accountScope, b.accountScope) && a.originalDigest == b.originalDigest
        && a.createdAt == b.createdAt && a.automaticSince == b.automaticSince && a.controlRevision == b.controlRevision
        && CompanionText::equal(a.urlIdentity, b.urlIdentity);
}

}  // namespace pellora
