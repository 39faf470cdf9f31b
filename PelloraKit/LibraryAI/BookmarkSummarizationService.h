#pragma once

#include "PelloraKit/Diagnostics/AIProcessingOperation.h"
#include "PelloraKit/Diagnostics/ProcessingDiagnosticsRecording.h"
#include "PelloraKit/Library/BookmarkProcessingPhase.h"
#include "PelloraKit/Library/ProcessingStatus.h"
#include "PelloraKit/LibraryAI/BookmarkAIReplacementSnapshot.h"
#include "PelloraKit/LibraryAI/CompanionResultApplication.h"
#include "PelloraKit/LibraryAI/Summarizer.h"
#include "PelloraKit/LibraryStore/BookmarkRepository.h"
#include "PelloraKit/LibraryStore/CategoryRepository.h"
#include "platform/foundation/Clock.h"

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellora {

class Bookmark;
class SavedCategory;
struct CompanionResult;

// The library's AI step: a pending bookmark with enough extracted text gets a summary (a concise
// bulletin: only a category and tags, its own text as summary), a category among the active ones
// and tags, and becomes ready. The model call may take long while the user edits, so every write
// waits on a snapshot of the fields it rests on: a bookmark changed or deleted meanwhile is left
// as it is and the run answers false. A ready bookmark can get its AI results replaced (fresh
// text summarised again, or a result computed by the Mac) under the same kind of guard, and a
// category the user chose is never overwritten. Each AI failure is reported once to diagnostics;
// cancellation (`stop`) passes through and is never recorded. Main thread; the repositories and
// the clock must outlive the service, and the service its calls.
class BookmarkSummarizationService {
public:
    static constexpr qint64 requiredExtractionPolicyVersion = 7;
    static constexpr qsizetype standardMinimumCharacters = 300;
    static constexpr qsizetype shortMinimumCharacters = 80;
    static constexpr qsizetype maximumModelCharacters = 8000;
    static constexpr int maximumTagRequests = 5;

    using PhaseObserver = std::function<void(const QUuid& bookmarkID, std::optional<BookmarkProcessingPhase> phase)>;

    // The fields the decision to write rests on.
    struct BookmarkSnapshot {
        QUuid id;
        QString urlString;
        QString title;
        QString normalizedSource;
        std::optional<QString> processingProfileRaw;
        ProcessingStatus processingStatus = ProcessingStatus::pending;
        std::optional<qint64> extractionPolicyVersion;
        Date createdAt;
        std::optional<Date> arrivedAt;

        static BookmarkSnapshot of(const Bookmark& bookmark);
        // Texts canonically equal, dates exact, absent equal only to absent.
        bool matches(const Bookmark& bookmark) const;
    };

    BookmarkSummarizationService(BookmarkRepository& repository, CategoryRepository& categoryRepository,
                                 std::shared_ptr<Summarizer> summarizer,
                                 std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics, const Clock& clock);

    // Told when a bookmark's AI phase starts (summarizing) and ends (none); read when called.
    PhaseObserver onPhaseChange;

    // Summarises every eligible pending bookmark in listing order, marking the failed ones; the
    // number written. An unavailable summarizer ends the loop quietly.
    QCoro::Task<int> processPendingBookmarks(std::stop_token stop);
    // One bookmark; a failure of the AI step is thrown (its own error) without marking it.
    QCoro::Task<void> summarize(std::shared_ptr<Bookmark> bookmark, std::stop_token stop);
    // The same, marking the bookmark failed first.
    QCoro::Task<void> summarizeRecordingFailure(std::shared_ptr<Bookmark> bookmark, std::stop_token stop);

    // Summarises `sourceText` again and replaces the ready bookmark's AI results in one step; false
    // when it is not ready or was changed meanwhile. A failed replacement keeps the old results
    // and leaves a failure record (isUpdate) on the bookmark; its own error is thrown.
    QCoro::Task<bool> resummarize(std::shared_ptr<Bookmark> bookmark, QString sourceText, std::stop_token stop);
    // The same against a snapshot taken earlier; `sourceText` is trimmed by the caller.
    QCoro::Task<bool> resummarize(BookmarkAIReplacementSnapshot snapshot, QString sourceText, std::stop_token stop);
    // Hands the replacement built from `summary` to the repository; false when the bookmark no
    // longer matches `snapshot`. Throws the repository's errors.
    bool applyReplacement(const SummaryResult& summary, const CategoryChoice& choice, const SavedCategory& category,
                          const BookmarkAIReplacementSnapshot& snapshot, std::stop_token stop = {});

    // Writes a result computed by the Mac into its bookmark: a bookmark that is not ready becomes
    // ready; a ready one keeps its results unless `allowsReplacement`. A category deleted or
    // archived meanwhile falls back to the built-in fallback. Throws the repositories' errors.
    CompanionResultApplication applyCompanionResult(const CompanionResult& result, const QUuid& bookmarkID,
                                                    bool allowsReplacement);

    // The stored source trimmed, empty when there is none.
    static QString normalizedSource(const Bookmark& bookmark);
    // Pending, policy version 7, and a normalised source of at least 300 characters (80 for a
    // bulletin or a blurb).
    static bool isEligible(const Bookmark& bookmark);
    // Tag requests for the model's names and aliases: names sharing a key (directly or through
    // aliases) merged into the earliest, at most five requests.
    static QList<TagResolutionRequest> tagRequests(const QStringList& names, const TagAliases& aliases);
    // The tags of a replacement: up to five distinct keys in answer order, and for each kept key
    // the distinct other keys of its name and its aliases.
    struct ReplacementTags {
        QStringList names;
        QHash<QString, QStringList> aliases;
        friend bool operator==(const ReplacementTags&, const ReplacementTags&) = default;
    };
    static ReplacementTags replacementTags(const QStringList& names, const TagAliases& aliases);

private:
    class TechnicalSummarizationFailure;

    QCoro::Task<bool> summarizeSnapshot(BookmarkSnapshot snapshot, std::stop_token stop);
    QCoro::Task<bool> runModel(BookmarkSnapshot snapshot, std::shared_ptr<Bookmark> bookmark, std::stop_token stop);
    bool applySummary(const SummaryResult& summary, const CategoryChoice& choice, const SavedCategory& category,
                      const BookmarkSnapshot& snapshot, const std::stop_token& stop);
    QCoro::Task<bool> replaceSnapshot(BookmarkAIReplacementSnapshot snapshot, QString sourceText, std::stop_token stop);
    std::shared_ptr<Bookmark> lookUp(const QUuid& id, const std::stop_token& stop);
    std::shared_ptr<Bookmark> currentBookmark(const BookmarkSnapshot& snapshot, const std::stop_token& stop);
    std::shared_ptr<Bookmark> currentBookmark(const BookmarkAIReplacementSnapshot& snapshot,
                                              const std::stop_token& stop);
    std::pair<CategoryChoice, std::shared_ptr<SavedCategory>> resolveCategory(const QString& name,
                                                                              const QList<CategoryChoice>& choices);
    void assignCategory(const CategoryChoice& choice, const SavedCategory& category, Bookmark& bookmark);
    // Resolves the tags, then writes the results in their order and saves: a ready bookmark.
    void writeResults(const std::shared_ptr<Bookmark>& bookmark, const QString& tldr, const CategoryChoice& choice,
                      const SavedCategory& category, const QList<TagResolutionRequest>& tags);
    // What a failed model call becomes: cancellation and unavailability unchanged; otherwise
    // (unless stopped meanwhile) recorded once and wrapped.
    std::exception_ptr modelCallFailure(const std::exception_ptr& error, AIProcessingOperation operation,
                                        const QUuid& id, const std::stop_token& stop);
    void recordFailure(const std::exception_ptr& error, const BookmarkSnapshot& snapshot, const std::stop_token& stop);
    void recordReplacementFailure(const std::exception_ptr& error, const BookmarkAIReplacementSnapshot& snapshot,
                                  const std::stop_token& stop);
    void record(const ProcessingDiagnosticsEvent& event, const QUuid& bookmarkID);

    BookmarkRepository& repository_;
    CategoryRepository& categoryRepository_;
    std::shared_ptr<Summarizer> summarizer_;
    std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics_;
    const Clock& clock_;
};

}  // namespace pellora
