/*
 * Combines a bookmark's stored status, its local execution state and its companion request into
 * one value, and derives waiting, remaining and attention answers from it. The value is filled
 * once by its factory, and the predicates then read only its own fields, never the bookmark. The
 * aggregate first reduces the list to one state per bookmark and then sums those same predicates.
 */
#include "PelloraKit/CompanionStores/BookmarkProcessingState.h"

#include "PelloraKit/CompanionStores/CompanionSummarySnapshot.h"
#include "PelloraKit/Library/Bookmark.h"
#include "platform/foundation/Text.h"

#include <QHash>

namespace pellora {

BookmarkProcessingState BookmarkProcessingState::of(const Bookmark& bookmark, const CompanionSummarySnapshot& snapshot,
                                                    LocalProcessingExecutionState localExecution,
                                                    CompanionRequestState companionRequest,
                                                    std::optional<bool> localAIAvailable)
{
    const std::optional<QString> tldr = bookmark.tldr();
    // A tldr of nothing but whitespace counts as no summary.
    return {
        .id = bookmark.id(),
        .hasRegularSummary = tldr && !Text::trimmed(*tldr).isEmpty(),
        .hasMacSummary = snapshot.macResultWithSource(bookmark).has_value(),
        .regularStatus = bookmark.processingStatus(),
        .localExecution = localExecution,
        .companionRequest = companionRequest,
        .localAIAvailable = localAIAvailable,
    };
}

std::optional<LocalProcessingWaitReason> BookmarkProcessingState::localWaitReason() const
{
    if (regularStatus != ProcessingStatus::pending
        || localExecution.state == LocalProcessingExecutionState::Case::running)
        return std::nullopt;
    // An absent value does not equal false, so undetermined availability is reported as queued,
    // not as unavailable.
    return localAIAvailable == false ? LocalProcessingWaitReason::deviceAIUnavailable
                                     : LocalProcessingWaitReason::queued;
}

// A queued execution waits whatever the stored status is, so a ready bookmark queued again is
// waiting here although localWaitReason gives no reason for it.
bool BookmarkProcessingState::isWaitingLocally() const
{
    using Case = LocalProcessingExecutionState::Case;
    return localExecution.state == Case::queued
        || (localExecution.state == Case::idle && regularStatus == ProcessingStatus::pending);
}

// Only idle together with ready is finished. An idle bookmark that failed therefore counts both as
// remaining and as needing attention.
bool BookmarkProcessingState::hasLocalWorkRemaining() const
{
    return !(localExecution.state == LocalProcessingExecutionState::Case::idle
             && regularStatus == ProcessingStatus::ready);
}

bool BookmarkProcessingState::hasLocalIssue() const
{
    return localExecution.state == LocalProcessingExecutionState::Case::idle
        && (regularStatus == ProcessingStatus::failed || regularStatus == ProcessingStatus::insufficient);
}

// The entry keeps the place of the first occurrence but takes the content of the last: A1, B1, A2
// gives A2, B1.
QList<BookmarkProcessingState> lastStatePerBookmark(const QList<BookmarkProcessingState>& states)
{
    QList<BookmarkProcessingState> indexed;
    QHash<QUuid, qsizetype> position;
    for (const BookmarkProcessingState& state : states) {
        if (auto found = position.constFind(state.id); found != position.constEnd()) {
            indexed[*found] = state;
        } else {
            position.insert(state.id, indexed.size());
            indexed.append(state);
        }
    }
    return indexed;
}

BookmarkProcessingAggregate BookmarkProcessingAggregate::of(const QList<BookmarkProcessingState>& states)
{
    BookmarkProcessingAggregate aggregate;
    for (const BookmarkProcessingState& state : lastStatePerBookmark(states)) {
        aggregate.readableArticleCount += state.hasSummary() ? 1 : 0;
        aggregate.remainingArticleCount += state.isRemaining() ? 1 : 0;
        // Counts problems, not bookmarks: one with both a companion and a local issue adds 2 here
        // and 1 to the article count below.
        aggregate.attentionProcessCount += state.attentionCount();
        aggregate.attentionArticleCount += state.needsAttention() ? 1 : 0;
    }
    return aggregate;
}

}  // namespace pellora
