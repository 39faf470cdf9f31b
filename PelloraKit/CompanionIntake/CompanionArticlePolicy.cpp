/*
 * Decides whether a bookmark's extracted text can become a companion input, builds that input, and
 * picks the result on a cached page that belongs to a bookmark. The first makeInput tests
 * eligibility and hands over to the second, which shortens the texts and computes the fingerprint.
 * macResult later relies on a fingerprint too, to tell a result for the current content from one
 * for older content.
 */
#include "PelloraKit/CompanionIntake/CompanionArticlePolicy.h"

#include "PelloraKit/CompanionStores/CompanionSummarySnapshot.h"
#include "PelloraKit/CompanionSync/CompanionInputFingerprint.h"
#include "PelloraKit/Library/AppContentLanguage.h"
#include "PelloraKit/Library/Bookmark.h"
#include "PelloraShareCore/Links/BookmarkURLIdentity.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/Text.h"

#include <algorithm>

namespace pellora::CompanionArticlePolicy {

// The version gates extraction here and also goes into the fingerprint, so a change to only one of
// the constants stops the build.
static_assert(policyVersion == CompanionInputFingerprint::policyVersion);

qsizetype minimumLength(ContentProcessingProfile profile)
{
    return profile == ContentProcessingProfile::standardArticle ? minimumArticleLength : minimumShortLength;
}

std::optional<CompanionInput> makeInput(const Bookmark& bookmark, const LocaleProvider& locale)
{
    if (bookmark.extractionPolicyVersion() != policyVersion)
        return std::nullopt;
    const std::optional<QString> sourceText = bookmark.sourceText();
    if (!sourceText)
        return std::nullopt;
    const ContentProcessingProfile profile = bookmark.processingProfile();
    // Trimmed before counting, so surrounding blanks do not help: 290 characters padded to 310
    // still fall short of the 300 for a standard article, though they would pass the 80 of the
    // other profiles.
    const QString text = Text::trimmed(*sourceText);
    if (Text::graphemeCount(text) < minimumLength(profile))
        return std::nullopt;
    const AppContentLanguage language = ContentLanguage::fromPreferredLanguages(locale.preferredLanguages());
    return makeInput(bookmark.id(), bookmark.urlString(), bookmark.title(), text, toRaw(profile), toRaw(language));
}

CompanionInput makeInput(const QUuid& bookmarkID, const QString& urlString, const QString& title, const QString& text,
                         const QString& profile, const QString& language)
{
    CompanionInput input;
    input.bookmarkID = bookmarkID;
    // Both texts are cut before the fingerprint is made, so it describes exactly what the input
    // holds. In a text of 9000 characters, an edit at character 8500 changes neither.
    input.title = Text::prefixGraphemes(title, maximumTitleLength);
    input.text = Text::prefixGraphemes(Text::trimmed(text), maximumTextLength);
    input.fingerprint = CompanionInputFingerprint::make(BookmarkURLIdentity::normalize(urlString), input.title,
                                                        input.text, policyVersion, profile);
    input.profile = profile;
    input.language = language;
    return input;
}

bool isEligibleForAutomatic(const Bookmark& bookmark, bool automaticEnabled)
{
    // A bookmark with no recorded eligibility counts as not eligible.
    return automaticEnabled && bookmark.companionAutomaticEligible().value_or(false);
}

std::optional<CompanionResult> macResult(const Bookmark& bookmark, const CompanionCachedPage& page)
{
    requireMainThread("CompanionArticlePolicy::macResult");
    const std::optional<QString> fingerprint = bookmark.companionInputFingerprint();
    if (!fingerprint)
        return std::nullopt;
    const QUuid bookmarkID = bookmark.id();
    const auto head = std::find_if(page.heads.begin(), page.heads.end(),
                                   [&](const CompanionHead& candidate) { return candidate.bookmarkID == bookmarkID; });
    // A cancelled head gives no result, even if it still names an earlier one.
    if (head == page.heads.end() || head->cancelled || !head->lastResultID)
        return std::nullopt;
    const QUuid last = *head->lastResultID;

    // A receipt, or the result of a share intake, is not the bookmark's own summary.
    const CompanionSummarySnapshot snapshot(page, {}, {}, {}, {}, std::nullopt);
    if (snapshot.isReceipt(last))
        return std::nullopt;

    // Both the request and the fingerprint must match. After the bookmark's content changes and
    // its fingerprint with it, the old result stays on the page but is no longer returned.
    const auto result = std::find_if(page.results.begin(), page.results.end(), [&](const CompanionResult& candidate) {
        return candidate.requestID == last && candidate.fingerprint == *fingerprint;
    });
    if (result == page.results.end())
        return std::nullopt;
    return *result;
}

}  // namespace pellora::CompanionArticlePolicy
