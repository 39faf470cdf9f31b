/*
 * Keeps a phase per bookmark and answers what a bookmark is doing at the moment. setPhase writes
 * the phase map and signals the change, while executionState reads that map together with the
 * executing and waiting sets. A stored phase alone does not make a bookmark count as running:
 * membership in the executing set does.
 */
#include "PelloraMac/Shell/BookmarkProcessingCoordinator.h"

#include "PelloraKit/LibraryAI/BookmarkSummarizationService.h"
#include "PelloraKit/LibraryAI/Summarizer.h"
#include "platform/foundation/MainThread.h"

namespace pellora {

BookmarkProcessingCoordinator::BookmarkProcessingCoordinator(
    std::shared_ptr<BookmarkRepository> repository, std::shared_ptr<BookmarkEnrichmentService> enrichment,
    std::shared_ptr<BookmarkSummarizationService> summarization,
    std::shared_ptr<BookmarkResummarizationService> resummarization, std::shared_ptr<Summarizer> summarizer,
    std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics, QObject* parent)
    : QObject(parent), repository_(std::move(repository)), enrichment_(std::move(enrichment)),
      summarization_(std::move(summarization)), summarizer_(std::move(summarizer)),
      diagnostics_(std::move(diagnostics)), resummarization_(std::move(resummarization))
{}

bool BookmarkProcessingCoordinator::isSummarizerAvailable() const
{
    return summarizer_ && summarizer_->isAvailable();
}

LocalProcessingExecutionState BookmarkProcessingCoordinator::executionState(const QUuid& bookmarkID) const
{
    // Executing is asked before waiting, so an id in both sets reads as running. A bookmark
    // without a stored phase still counts as running, with no phase given.
    if (executing_.contains(bookmarkID)) {
        const auto phase = phases_.find(bookmarkID);
        return LocalProcessingExecutionState::running(
            phase == phases_.end() ? std::nullopt : std::optional<BookmarkProcessingPhase>(phase->second));
    }
    if (waiting_.contains(bookmarkID))
        return LocalProcessingExecutionState::queued();
    return LocalProcessingExecutionState::idle();
}

void BookmarkProcessingCoordinator::setPhase(std::optional<BookmarkProcessingPhase> phase, const QUuid& bookmarkID)
{
    requireMainThread("BookmarkProcessingCoordinator::setPhase");
    if (phase)
        phases_[bookmarkID] = *phase;
    else
        phases_.erase(bookmarkID);
    // Sent before the count moves, so a slot connected directly to phasesChanged still reads the
    // old revision.
    emit phasesChanged();
    ++revision_;
    emit revisionChanged();
}

void BookmarkProcessingCoordinator::setOnSourceReady(SourceReady hook)
{
    onSourceReady_ = std::move(hook);
    emit onSourceReadyChanged();
}

}  // namespace pellora
