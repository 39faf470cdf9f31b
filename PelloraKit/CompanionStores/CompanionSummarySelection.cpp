/*
 * Decides which summary a bookmark shows: its regular text or a result produced on a Mac. Mac
 * results are sought in order of closeness: a merged intake, the bookmark's own result, those of
 * its aliases, and finally the copy saved on the bookmark. Each step accepts a result only if the
 * snapshot's records still agree on request and fingerprint. The selection and preview methods
 * build on that search, and the methods only read the snapshot.
 */
#include "PelloraKit/CompanionStores/CompanionSummarySelection.h"

#include "PelloraKit/CompanionStores/CompanionSummarySnapshot.h"
#include "PelloraKit/Library/Bookmark.h"
#include "PelloraShareCore/Links/BookmarkURLIdentity.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"

#include <QTextBoundaryFinder>
#include <algorithm>

namespace pellora {

namespace {

bool isBlank(const QString& text)
{
    return Text::trimmed(text).isEmpty();
}

// A character (grapheme cluster) counts as white space when its first scalar has the property.
bool isWhiteSpaceCharacter(QStringView character)
{
    const std::u32string scalars = Text::scalars(character);
    return !scalars.empty() && QChar::isSpace(scalars.front());
}

// Picks the first candidate in resultPrecedes order; when two compare equal, the stable sort keeps
// the one found earlier.
std::optional<CompanionMacResult> best(std::vector<CompanionMacResult> candidates)
{
    if (candidates.empty())
        return std::nullopt;
    std::stable_sort(candidates.begin(), candidates.end(), CompanionSummarySnapshot::resultPrecedes);
    return candidates.front();
}

}  // namespace

// Collapses each run of white space to one space and shortens the text to maximumLength
// characters, counted as grapheme clusters.
std::optional<CompanionSummaryPreview> CompanionSummaryPreview::make(const QString& text, CompanionSummarySource source)
{
    QString collected;
    qsizetype count = 0;
    bool inRun = false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // One character past the limit is enough to know that the text must be cut, so a long text is
    // not scanned to its end.
    while (count < maximumLength + 1) {
        const qsizetype end = finder.toNextBoundary();
        if (end < 0)
            break;
        const QStringView character = QStringView(text).mid(start, end - start);
        start = end;
        if (isWhiteSpaceCharacter(character)) {
            inRun = true;
            continue;
        }
        // The space is added only when a later character arrives, so leading and trailing runs
        // vanish: "  a   b " becomes "a b" with a count of 3.
        if (inRun && count > 0) {
            collected.append(u' ');
            ++count;
            if (count == maximumLength + 1)
                break;
        }
        inRun = false;
        collected.append(character);
        ++count;
    }
    if (count == 0)
        return std::nullopt;
    if (count <= maximumLength)
        return CompanionSummaryPreview{collected, source};
    // One place is kept for the ellipsis, and a space left at the cut is trimmed. If maximumLength
    // were 5, "abc def" would be collected as "abc de", cut to "abc ", and returned as "abc" plus
    // the ellipsis.
    const QString cut = Text::trimmedWhiteSpaceProperty(Text::prefixGraphemes(collected, maximumLength - 1));
    return CompanionSummaryPreview{cut + QStringLiteral("\u2026"), source};
}

// Newer results come first; equal times fall back to the source id's text, so the choice does not
// depend on the order of the input.
bool CompanionSummarySnapshot::resultPrecedes(const CompanionMacResult& a, const CompanionMacResult& b)
{
    if (a.result.completedAt != b.result.completedAt)
        return a.result.completedAt > b.result.completedAt;
    return Uuid::text(a.sourceBookmarkID) < Uuid::text(b.sourceBookmarkID);
}

// Returns the intake's result only if entry, source head, resolution, fingerprint and result all
// describe the same work; the first mismatch gives nothing. The intake id serves as request id and
// result id throughout.
std::optional<CompanionMacResult> CompanionSummarySnapshot::mergedIntakeResult(const SharedCompanionStore::Entry& entry,
                                                                               const QString& scope,
                                                                               const Bookmark& bookmark) const
{
    const QUuid intake = entry.id;
    const QUuid source = entry.bookmarkID;
    if (entry.accountScope != scope || entry.canonicalID != bookmark.id())
        return std::nullopt;
    if (entry.status == SharedCompanionStore::Status::cancelled
        || entry.status == SharedCompanionStore::Status::expired)
        return std::nullopt;
    // The bookmark's address is normalized again on each call, so a result stops matching once the
    // bookmark points elsewhere.
    if (!entry.urlIdentity || *entry.urlIdentity != BookmarkURLIdentity::normalize(bookmark.urlString()))
        return std::nullopt;
    if (cancelled.contains(source) || pendingInputs.contains(source))
        return std::nullopt;
    const auto head = heads.find(source);
    // A later request on the source bookmark changes currentRequestID and so retires the intake's
    // result.
    if (head == heads.end() || head->second.cancelled || head->second.currentRequestID != intake
        || head->second.lastResultID != intake)
        return std::nullopt;
    const auto& resolution = head->second.intakeResolution;
    if (!resolution || resolution->intakeID != intake || resolution->requestID != intake
        || resolution->bookmarkID != source || resolution->accountScope != scope
        || resolution->payloadDigest != entry.originalDigest || resolution->urlIdentity != *entry.urlIdentity)
        return std::nullopt;
    const auto fingerprint = fingerprints.find(intake);
    if (fingerprint == fingerprints.end() || fingerprint->second != resolution->fingerprint)
        return std::nullopt;
    const auto result = results.find(intake);
    if (result == results.end() || result->second.fingerprint != resolution->fingerprint
        || isBlank(result->second.text))
        return std::nullopt;
    // A bookmark without a head of its own has nothing that could outrank the intake.
    if (const auto own = heads.find(bookmark.id()); own != heads.end()) {
        const CompanionHead& ownHead = own->second;
        if (ownHead.cancelled)
            return std::nullopt;
        if (ownHead.currentRequestID != intake) {
            const bool atIntake
                = (ownHead.intakeReservation && ownHead.intakeReservation->intakeID == ownHead.currentRequestID)
                || (ownHead.intakeResolution && ownHead.intakeResolution->intakeID == ownHead.currentRequestID);
            // A different current request is accepted only if it is itself an intake's and is the
            // one recorded at the merge; a request made after the merge therefore hides this
            // result.
            if (!atIntake || entry.canonicalRequestIDAtMerge != ownHead.currentRequestID)
                return std::nullopt;
        }
    }
    return CompanionMacResult{result->second, source};
}

std::optional<CompanionMacResult> CompanionSummarySnapshot::mergedIntakeResult(const Bookmark& bookmark) const
{
    // Cancellation or pending input on the bookmark itself rules out all entries, while the
    // per-entry check tests the source bookmark.
    if (!accountScope || cancelled.contains(bookmark.id()) || pendingInputs.contains(bookmark.id()))
        return std::nullopt;
    std::vector<CompanionMacResult> candidates;
    for (const SharedCompanionStore::Entry& entry : intakeEntries)
        if (auto candidate = mergedIntakeResult(entry, *accountScope, bookmark))
            candidates.push_back(std::move(*candidate));
    return best(std::move(candidates));
}

std::optional<CompanionMacResult> CompanionSummarySnapshot::currentMacResultWithSource(const Bookmark& bookmark) const
{
    // Tried before the fingerprint is needed, so a bookmark that yields no fingerprint can still
    // show a merged result.
    if (auto merged = mergedIntakeResult(bookmark))
        return merged;
    const std::optional<QString> fingerprint = bookmark.companionInputFingerprint();
    if (!fingerprint)
        return std::nullopt;
    if (auto direct = directResult(bookmark.id(), *fingerprint, std::nullopt))
        return CompanionMacResult{std::move(*direct), bookmark.id()};

    // Shared by both alias routes below, so a retained result and a source's last result meet the
    // same conditions.
    const auto passesContent = [&](const CompanionResult& result, const QUuid& request) {
        return !isReceipt(request) && result.fingerprint == *fingerprint && !isBlank(result.text);
    };
    std::vector<CompanionMacResult> candidates;
    const auto group = aliases.find(bookmark.id());
    if (group == aliases.end())
        return std::nullopt;
    for (const CompanionBookmarkAlias& alias : group->second) {
        // The alias must have been made for the present input, and the bookmark must still be
        // current with respect to the request noted at the merge.
        if (alias.fingerprint != *fingerprint
            || !isCurrent(bookmark.id(), *fingerprint, alias.canonicalRequestIDAtMerge, std::nullopt))
            continue;
        if (alias.retainedResultID) {
            const auto retained = results.find(*alias.retainedResultID);
            if (retained != results.end() && passesContent(retained->second, *alias.retainedResultID)) {
                candidates.push_back({retained->second, alias.sourceID});
                // Each alias gives at most one candidate; the source's last result is tried only
                // when the retained one is missing or unsuitable.
                continue;
            }
        }
        if (!isCurrent(alias.sourceID, *fingerprint, std::nullopt, std::nullopt))
            continue;
        const auto head = heads.find(alias.sourceID);
        if (head == heads.end() || !head->second.lastResultID)
            continue;
        const auto last = results.find(*head->second.lastResultID);
        if (last != results.end() && passesContent(last->second, *head->second.lastResultID))
            candidates.push_back({last->second, alias.sourceID});
    }
    return best(std::move(candidates));
}

std::optional<CompanionResult> CompanionSummarySnapshot::currentMacResult(const Bookmark& bookmark) const
{
    if (auto found = currentMacResultWithSource(bookmark))
        return std::move(found->result);
    return std::nullopt;
}

std::optional<CompanionMacResult> CompanionSummarySnapshot::macResultWithSource(const Bookmark& bookmark) const
{
    if (auto current = currentMacResultWithSource(bookmark))
        return current;
    // The saved copy is the last resort and names the bookmark itself as source. It is not
    // compared with the current fingerprint here.
    if (auto saved = bookmark.savedCompanionResult())
        return CompanionMacResult{std::move(*saved), bookmark.id()};
    return std::nullopt;
}

std::optional<CompanionResult> CompanionSummarySnapshot::macResult(const Bookmark& bookmark) const
{
    if (auto found = macResultWithSource(bookmark))
        return std::move(found->result);
    return std::nullopt;
}

// Surrounding white space is ignored on both sides, but the bookmark must also be ready and the
// result classified; equal text alone is not enough.
bool CompanionSummarySnapshot::isAlreadyApplied(const CompanionResult& result, const Bookmark& bookmark) const
{
    const std::optional<QString> tldr = bookmark.tldr();
    return result.hasClassification() && bookmark.processingStatus() == ProcessingStatus::ready && tldr
        && Text::trimmed(*tldr) == Text::trimmed(result.text);
}

// An empty return means either that there is no result or that it has already been applied.
std::optional<CompanionResult> CompanionSummarySnapshot::pendingMacResult(const Bookmark& bookmark) const
{
    auto found = macResult(bookmark);
    if (found && isAlreadyApplied(*found, bookmark))
        return std::nullopt;
    return found;
}

std::optional<CompanionSummarySelection> CompanionSummarySnapshot::selection(const Bookmark& bookmark) const
{
    const std::optional<QString> tldr = bookmark.tldr();
    const std::optional<QString> regular = tldr && !isBlank(*tldr) ? tldr : std::nullopt;
    const auto regularSelection = [&]() -> std::optional<CompanionSummarySelection> {
        if (!regular)
            return std::nullopt;
        return CompanionSummarySelection{*regular, CompanionSummarySource::regular, std::nullopt};
    };
    const std::optional<CompanionMacResult> mac = macResultWithSource(bookmark);
    // An applied result has the same text as the regular summary, so it is shown as regular,
    // without a completion time.
    if (!mac || isAlreadyApplied(mac->result, bookmark))
        return regularSelection();
    // The bookmark's own choice comes first, then the source's, then the saved one. A stored false
    // also ends the search: own false with source true still shows the Mac text.
    std::optional<bool> preference;
    if (const auto own = prefersRegular.find(bookmark.id()); own != prefersRegular.end())
        preference = own->second;
    else if (const auto source = prefersRegular.find(mac->sourceBookmarkID); source != prefersRegular.end())
        preference = source->second;
    else
        preference = bookmark.savedCompanionPrefersRegular();
    // The preference counts only when there is regular text to show; otherwise the Mac result is
    // used despite it.
    if (preference.value_or(false) && regular)
        return regularSelection();
    return CompanionSummarySelection{mac->result.text, CompanionSummarySource::mac, mac->result.completedAt};
}

// Unlike selection, this ignores the stored preference and puts regular text first. Blank regular
// text makes no preview, so the Mac result gets its turn.
std::optional<CompanionSummaryPreview> CompanionSummarySnapshot::preview(const Bookmark& bookmark) const
{
    if (const std::optional<QString> tldr = bookmark.tldr())
        if (auto regular = CompanionSummaryPreview::make(*tldr, CompanionSummarySource::regular))
            return regular;
    if (const auto mac = macResultWithSource(bookmark))
        return CompanionSummaryPreview::make(mac->result.text, CompanionSummarySource::mac);
    return std::nullopt;
}

}  // namespace pellora
