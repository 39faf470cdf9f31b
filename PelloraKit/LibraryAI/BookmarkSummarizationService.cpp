#include "PelloraKit/LibraryAI/BookmarkSummarizationService.h"

#include "PelloraKit/CompanionRecords/CompanionResult.h"
#include "PelloraKit/Diagnostics/TechnicalFailure.h"
#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/BookmarkCategory.h"
#include "PelloraKit/Library/BookmarkProcessingFailure.h"
#include "PelloraKit/Library/KitLocalization.h"
#include "PelloraKit/Library/SavedCategory.h"
#include "PelloraKit/Library/Tag.h"
#include "PelloraKit/Library/TagName.h"
#include "PelloraKit/LibraryAI/BookmarkSummarizationServiceError.h"
#include "PelloraKit/LibraryAI/ProcessingFailureRecord.h"
#include "PelloraKit/LibraryAI/SummarizerError.h"
#include "PelloraKit/LibraryStore/CategoryAssignmentPolicy.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/ExceptionMatch.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/ScopeGuard.h"
#include "platform/foundation/Settled.h"
#include "platform/foundation/Text.h"

#include <set>

namespace pellora {

// An AI failure already reported to diagnostics; never leaves the service.
class BookmarkSummarizationService::TechnicalSummarizationFailure final : public std::exception {
public:
    explicit TechnicalSummarizationFailure(std::exception_ptr underlying) : underlying(std::move(underlying)) {}
    const char* what() const noexcept override { return "technical summarization failure"; }
    std::exception_ptr underlying;
};

namespace {

using ServiceError = BookmarkSummarizationServiceError;

bool sameOptional(const std::optional<qint64>& a, const std::optional<qint64>& b)
{
    return a == b;
}

qsizetype minimumCharacters(ContentProcessingProfile profile)
{
    return profile == ContentProcessingProfile::standardArticle
        ? BookmarkSummarizationService::standardMinimumCharacters
        : BookmarkSummarizationService::shortMinimumCharacters;
}

// The name's own alias list, else the list of the first entry whose name normalises to `key`.
const QStringList* aliasesOf(const TagAliases& aliases, const QString& name, const QString& key)
{
    if (const QStringList* own = aliases.find(name))
        return own;
    for (const auto& [aliasKey, list] : aliases.entries())
        if (TagName::normalize(aliasKey.text()) == key)
            return &list;
    return nullptr;
}

}  // namespace

BookmarkSummarizationService::BookmarkSnapshot BookmarkSummarizationService::BookmarkSnapshot::of(
    const Bookmark& bookmark)
{
    return BookmarkSnapshot{bookmark.id(),
                            bookmark.urlString(),
                            bookmark.title(),
                            BookmarkSummarizationService::normalizedSource(bookmark),
                            bookmark.processingProfileRaw(),
                            bookmark.processingStatus(),
                            bookmark.extractionPolicyVersion(),
                            bookmark.createdAt(),
                            bookmark.arrivedAt()};
}

bool BookmarkSummarizationService::BookmarkSnapshot::matches(const Bookmark& bookmark) const
{
    return bookmark.id() == id && Text::canonicallyEqual(bookmark.urlString(), urlString)
        && Text::canonicallyEqual(bookmark.title(), title)
        && Text::canonicallyEqual(BookmarkSummarizationService::normalizedSource(bookmark), normalizedSource)
        && Text::sameOptionalText(bookmark.processingProfileRaw(), processingProfileRaw)
        && bookmark.processingStatus() == processingStatus
        && sameOptional(bookmark.extractionPolicyVersion(), extractionPolicyVersion)
        && bookmark.createdAt() == createdAt && bookmark.arrivedAt() == arrivedAt;
}

BookmarkSummarizationService::BookmarkSummarizationService(BookmarkRepository& repository,
                                                           CategoryRepository& categoryRepository,
                                                           std::shared_ptr<Summarizer> summarizer,
                                                           std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics,
                                                           const Clock& clock)
    : repository_(repository), categoryRepository_(categoryRepository), summarizer_(std::move(summarizer)),
      diagnostics_(std::move(diagnostics)), clock_(clock)
{}

QString BookmarkSummarizationService::normalizedSource(const Bookmark& bookmark)
{
    return Text::trimmed(bookmark.sourceText().value_or(QString()));
}

bool BookmarkSummarizationService::isEligible(const Bookmark& bookmark)
{
    return bookmark.processingStatus() == ProcessingStatus::pending
        && bookmark.extractionPolicyVersion() == requiredExtractionPolicyVersion
        && Text::graphemeCount(normalizedSource(bookmark)) >= minimumCharacters(bookmark.processingProfile());
}

void BookmarkSummarizationService::record(const ProcessingDiagnosticsEvent& event, const QUuid& bookmarkID)
{
    if (diagnostics_)
        diagnostics_->record(event, ProcessingDiagnosticsContext::bookmark(bookmarkID));
}

std::shared_ptr<Bookmark> BookmarkSummarizationService::lookUp(const QUuid& id, const std::stop_token& stop)
{
    std::shared_ptr<Bookmark> bookmark;
    try {
        bookmark = repository_.bookmark(id);
    } catch (...) {
        checkCancellation(stop);
        throw;
    }
    checkCancellation(stop);
    return bookmark;
}

std::shared_ptr<Bookmark> BookmarkSummarizationService::currentBookmark(const BookmarkSnapshot& snapshot,
                                                                        const std::stop_token& stop)
{
    auto bookmark = lookUp(snapshot.id, stop);
    return bookmark && snapshot.matches(*bookmark) ? bookmark : nullptr;
}

std::shared_ptr<Bookmark> BookmarkSummarizationService::currentBookmark(const BookmarkAIReplacementSnapshot& snapshot,
                                                                        const std::stop_token& stop)
{
    auto bookmark = lookUp(snapshot.id, stop);
    return bookmark && snapshot.matches(*bookmark) ? bookmark : nullptr;
}

QList<TagResolutionRequest> BookmarkSummarizationService::tagRequests(const QStringList& names,
                                                                      const TagAliases& aliases)
{
    struct Request {
        QString key;
        QStringList terms;
        std::set<QString> keys;
    };
    std::vector<Request> requests;
    for (const QString& name : names) {
        if (requests.size() >= static_cast<std::size_t>(maximumTagRequests))
            break;
        const QString key = TagName::normalize(name);
        if (key.isEmpty())
            continue;
        const QStringList* own = aliasesOf(aliases, name, key);
        Request request{key, QStringList{name} + (own ? *own : QStringList()), {key}};
        for (const QString& term : request.terms)
            request.keys.insert(TagName::normalize(term));
        // Requests sharing a key with the new one merge into the earliest of them.
        std::optional<std::size_t> earliest;
        for (std::size_t i = 0; i < requests.size();) {
            const bool shares = std::any_of(requests[i].keys.begin(), requests[i].keys.end(),
                                            [&](const QString& k) { return request.keys.count(k) > 0; });
            if (!shares) {
                ++i;
                continue;
            }
            if (!earliest) {
                earliest = i;
                ++i;
                continue;
            }
            requests[*earliest].terms += requests[i].terms;
            requests[*earliest].keys.insert(requests[i].keys.begin(), requests[i].keys.end());
            requests.erase(requests.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (earliest) {
            requests[*earliest].terms += request.terms;
            requests[*earliest].keys.insert(request.keys.begin(), request.keys.end());
        } else {
            requests.push_back(std::move(request));
        }
    }
    QList<TagResolutionRequest> out;
    for (const Request& request : requests)
        out.push_back(TagResolutionRequest{request.key, request.terms});
    return out;
}

BookmarkSummarizationService::ReplacementTags BookmarkSummarizationService::replacementTags(const QStringList& names,
                                                                                            const TagAliases& aliases)
{
    ReplacementTags out;
    for (const QString& name : names) {
        const QString key = TagName::normalize(name);
        if (key.isEmpty())
            continue;
        if (!out.names.contains(key) && out.names.size() < maximumTagRequests)
            out.names.append(key);
        if (!out.names.contains(key))
            continue;
        const QStringList* own = aliasesOf(aliases, name, key);
        QStringList& entry = out.aliases[key];
        for (const QString& term : QStringList{name} + (own ? *own : QStringList())) {
            const QString termKey = TagName::normalize(term);
            if (!termKey.isEmpty() && termKey != key && !entry.contains(termKey))
                entry.append(termKey);
        }
    }
    return out;
}

std::pair<CategoryChoice, std::shared_ptr<SavedCategory>> BookmarkSummarizationService::resolveCategory(
    const QString& name, const QList<CategoryChoice>& choices)
{
    const auto choice = std::find_if(choices.begin(), choices.end(),
                                     [&](const CategoryChoice& candidate) { return candidate.promptName == name; });
    if (choice == choices.end())
        throw ServiceError(ServiceError::Case::invalidCategorySelection);
    auto category = categoryRepository_.category(choice->id);
    if (!category || category->isArchived())
        throw ServiceError(ServiceError::Case::invalidCategorySelection);
    return {*choice, std::move(category)};
}

void BookmarkSummarizationService::assignCategory(const CategoryChoice& choice, const SavedCategory& category,
                                                  Bookmark& bookmark)
{
    if (bookmark.categoryAssignmentSource() == CategoryAssignmentSource::manual)
        return;
    const bool isFallback = choice.id == BuiltInCategory::id(BookmarkCategory::other);
    const std::optional<QUuid> id = isFallback ? std::nullopt : std::optional<QUuid>(choice.id);
    const bool changed
        = bookmark.categoryID() != id || bookmark.categoryAssignmentSource() != CategoryAssignmentSource::ai;
    bookmark.setCategoryID(id);
    bookmark.setCategory(isFallback ? std::nullopt : std::optional<QString>(category.name()));
    bookmark.setCategoryAssignmentSource(CategoryAssignmentSource::ai);
    if (changed) {
        bookmark.setCategoryAssignmentUpdatedAt(clock_.now());
        bookmark.setCategoryAssignmentOriginBookmarkID(bookmark.id());
    }
}

void BookmarkSummarizationService::writeResults(const std::shared_ptr<Bookmark>& bookmark, const QString& tldr,
                                                const CategoryChoice& choice, const SavedCategory& category,
                                                const QList<TagResolutionRequest>& tags)
{
    const auto resolved = repository_.resolveTags(tags);
    bookmark->setTldr(tldr);
    assignCategory(choice, category, *bookmark);
    bookmark->setTags(resolved);
    bookmark->setSourceText(std::nullopt);
    bookmark->setFailureReason(std::nullopt);
    bookmark->setProcessingFailure(std::nullopt);
    bookmark->setProcessingStatusRaw(toRaw(ProcessingStatus::ready));
    repository_.save(bookmark);
}

std::exception_ptr BookmarkSummarizationService::modelCallFailure(const std::exception_ptr& error,
                                                                  AIProcessingOperation operation, const QUuid& id,
                                                                  const std::stop_token& stop)
{
    if (isCancellation(error) || holds<SummarizerError>(error, SummarizerError::Case::unavailable))
        return error;
    checkCancellation(stop);
    record(ProcessingDiagnosticsEvent::summarizationFailed(operation, pellora::TechnicalFailure::from(error)), id);
    return std::make_exception_ptr(TechnicalSummarizationFailure(error));
}

bool BookmarkSummarizationService::applySummary(const SummaryResult& summary, const CategoryChoice& choice,
                                                const SavedCategory& category, const BookmarkSnapshot& snapshot,
                                                const std::stop_token& stop)
{
    const auto bookmark = currentBookmark(snapshot, stop);
    if (!bookmark || !isEligible(*bookmark))
        return false;
    writeResults(bookmark, Text::trimmed(summary.tldr), choice, category,
                 tagRequests(summary.tags, summary.tagAliases));
    return true;
}

QCoro::Task<bool> BookmarkSummarizationService::runModel(BookmarkSnapshot snapshot, std::shared_ptr<Bookmark> bookmark,
                                                         std::stop_token stop)
{
    const QString source = normalizedSource(*bookmark);
    const QString input = Text::prefixGraphemes(source, maximumModelCharacters);
    const bool classifying = bookmark->processingProfile() == ContentProcessingProfile::conciseBulletin;
    const AIProcessingOperation operation
        = classifying ? AIProcessingOperation::classification : AIProcessingOperation::summarization;
    record(ProcessingDiagnosticsEvent::summarizationStarted(operation, Text::graphemeCount(input)), snapshot.id);
    const QString title = bookmark->title();
    const auto failed = [&](std::exception_ptr error) {
        record(ProcessingDiagnosticsEvent::summarizationFailed(operation, pellora::TechnicalFailure::from(error)),
               snapshot.id);
        return TechnicalSummarizationFailure(std::move(error));
    };

    bool retryAllowed = true;
    for (;;) {
        const QList<CategoryChoice> choices = categoryRepository_.categoryChoices();
        if (choices.isEmpty())
            throw failed(std::make_exception_ptr(ServiceError(ServiceError::Case::noAvailableCategories)));
        QStringList names;
        for (const CategoryChoice& choice : choices)
            names.push_back(choice.promptName);

        std::optional<SummaryResult> summary;
        std::optional<BookmarkClassificationResult> classification;
        std::exception_ptr modelError;
        try {
            const auto context = ProcessingDiagnosticsContext::bookmark(snapshot.id);
            if (classifying) {
                auto asking = summarizer_->classify(title, input, names, context, stop);
                classification = co_await asking;
            } else {
                auto asking = summarizer_->summarize(title, input, names, context, stop);
                summary = co_await asking;
            }
        } catch (...) {
            modelError = std::current_exception();
        }
        if (modelError)
            std::rethrow_exception(modelCallFailure(modelError, operation, snapshot.id, stop));
        checkCancellation(stop);

        std::optional<std::pair<CategoryChoice, std::shared_ptr<SavedCategory>>> resolved;
        std::exception_ptr selectionError;
        try {
            resolved = resolveCategory(summary ? summary->category : classification->category, choices);
        } catch (const ServiceError&) {
            selectionError = std::current_exception();
        }
        if (selectionError) {
            if (holds<ServiceError>(selectionError, ServiceError::Case::invalidCategorySelection) && retryAllowed) {
                if (!currentBookmark(snapshot, stop))
                    co_return false;
                retryAllowed = false;
                continue;
            }
            throw failed(selectionError);
        }
        const auto& [choice, category] = *resolved;

        checkCancellation(stop);
        record(ProcessingDiagnosticsEvent::summarizationCompleted(operation), snapshot.id);
        if (summary)
            co_return applySummary(*summary, choice, *category, snapshot, stop);

        const auto current = currentBookmark(snapshot, stop);
        if (!current || !isEligible(*current)
            || current->processingProfile() != ContentProcessingProfile::conciseBulletin)
            co_return false;
        writeResults(current, normalizedSource(*current), choice, *category,
                     tagRequests(classification->tags, classification->tagAliases));
        co_return true;
    }
}

QCoro::Task<bool> BookmarkSummarizationService::summarizeSnapshot(BookmarkSnapshot snapshot, std::stop_token stop)
{
    checkCancellation(stop);
    const auto bookmark = currentBookmark(snapshot, stop);
    if (!bookmark || !isEligible(*bookmark))
        co_return false;
    if (!summarizer_->isAvailable())
        throw SummarizerError(SummarizerError::Case::unavailable);
    const QUuid id = snapshot.id;
    if (onPhaseChange)
        onPhaseChange(id, BookmarkProcessingPhase::summarizing);
    const ScopeGuard phaseEnds([this, id] {
        if (onPhaseChange)
            onPhaseChange(id, std::nullopt);
    });
    record(ProcessingDiagnosticsEvent::phaseStarted(BookmarkProcessingPhase::summarizing), id);
    auto running = runModel(std::move(snapshot), bookmark, stop);
    co_return co_await running;
}

void BookmarkSummarizationService::recordFailure(const std::exception_ptr& error, const BookmarkSnapshot& snapshot,
                                                 const std::stop_token& stop)
{
    const auto bookmark = currentBookmark(snapshot, stop);
    if (!bookmark || !isEligible(*bookmark))
        return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        bookmark->setProcessingStatusRaw(toRaw(ProcessingStatus::failed));
        bookmark->setFailureReason(KitLocalization::localizedDescription(failure));
        bookmark->setProcessingFailure(BookmarkProcessingFailure::fromError(
            failure, BookmarkProcessingFailure::Phase::summarize, false, clock_.now()));
    }
    repository_.save(bookmark);
}

QCoro::Task<int> BookmarkSummarizationService::processPendingBookmarks(std::stop_token stop)
{
    requireMainThread("BookmarkSummarizationService::processPendingBookmarks");
    if (!summarizer_->isAvailable())
        co_return 0;
    std::vector<BookmarkSnapshot> snapshots;
    for (const auto& bookmark : repository_.fetchBookmarks())
        if (isEligible(*bookmark))
            snapshots.push_back(BookmarkSnapshot::of(*bookmark));
    int written = 0;
    for (const BookmarkSnapshot& snapshot : snapshots) {
        std::exception_ptr failure;
        try {
            auto running = summarizeSnapshot(snapshot, stop);
            if (co_await running)
                ++written;
        } catch (const TechnicalSummarizationFailure& technical) {
            failure = technical.underlying;
        } catch (const SummarizerError& error) {
            if (error.errorCase() == SummarizerError::Case::unavailable)
                co_return written;
            throw;
        }
        if (failure) {
            checkCancellation(stop);
            recordFailure(failure, snapshot, stop);
        }
    }
    co_return written;
}

QCoro::Task<void> BookmarkSummarizationService::summarize(std::shared_ptr<Bookmark> bookmark, std::stop_token stop)
{
    requireMainThread("BookmarkSummarizationService::summarize");
    try {
        auto running = summarizeSnapshot(BookmarkSnapshot::of(*bookmark), stop);
        co_await running;
    } catch (const TechnicalSummarizationFailure& technical) {
        std::rethrow_exception(technical.underlying);
    }
}

QCoro::Task<void> BookmarkSummarizationService::summarizeRecordingFailure(std::shared_ptr<Bookmark> bookmark,
                                                                          std::stop_token stop)
{
    requireMainThread("BookmarkSummarizationService::summarizeRecordingFailure");
    const BookmarkSnapshot snapshot = BookmarkSnapshot::of(*bookmark);
    std::exception_ptr failure;
    try {
        auto running = summarizeSnapshot(snapshot, stop);
        co_await running;
    } catch (const TechnicalSummarizationFailure& technical) {
        failure = technical.underlying;
    }
    if (failure) {
        checkCancellation(stop);
        recordFailure(failure, snapshot, stop);
        std::rethrow_exception(failure);
    }
}

bool BookmarkSummarizationService::applyReplacement(const SummaryResult& summary, const CategoryChoice& choice,
                                                    const SavedCategory& category,
                                                    const BookmarkAIReplacementSnapshot& snapshot, std::stop_token stop)
{
    requireMainThread("BookmarkSummarizationService::applyReplacement");
    const auto bookmark = currentBookmark(snapshot, stop);
    if (!bookmark)
        return false;
    const ReplacementTags tags = replacementTags(summary.tags, summary.tagAliases);
    BookmarkAIReplacement replacement{Text::trimmed(summary.tldr), tags.names, std::nullopt, tags.aliases};
    if (bookmark->categoryAssignmentSource() != CategoryAssignmentSource::manual) {
        const std::optional<QUuid> id = CategoryAssignmentPolicy::specificCategoryID(choice.id);
        const bool changed
            = bookmark->categoryID() != id || bookmark->categoryAssignmentSource() != CategoryAssignmentSource::ai;
        replacement.category = BookmarkAICategoryReplacement{
            choice.id, category.name(),
            changed ? std::optional<Date>(clock_.now()) : bookmark->categoryAssignmentUpdatedAt(),
            changed ? std::optional<QUuid>(bookmark->id()) : bookmark->categoryAssignmentOriginBookmarkID()};
    }
    repository_.applyAIReplacement(replacement, bookmark, stop);
    return true;
}

void BookmarkSummarizationService::recordReplacementFailure(const std::exception_ptr& error,
                                                            const BookmarkAIReplacementSnapshot& snapshot,
                                                            const std::stop_token& stop)
{
    checkCancellation(stop);
    const auto bookmark = currentBookmark(snapshot, stop);
    if (!bookmark)
        return;
    bookmark->setProcessingFailure(
        processingFailureOf(error, BookmarkProcessingFailure::Phase::summarize, true, clock_.now()));
    repository_.save(bookmark);
}

QCoro::Task<bool> BookmarkSummarizationService::replaceSnapshot(BookmarkAIReplacementSnapshot snapshot,
                                                                QString sourceText, std::stop_token stop)
{
    const QUuid id = snapshot.id;
    // Every way out, a bookmark found changed before the work started included.
    const ScopeGuard phaseEnds([this, id] {
        if (onPhaseChange)
            onPhaseChange(id, std::nullopt);
    });
    checkCancellation(stop);
    if (!currentBookmark(snapshot, stop))
        co_return false;
    if (!summarizer_->isAvailable())
        throw SummarizerError(SummarizerError::Case::unavailable);
    if (onPhaseChange)
        onPhaseChange(id, BookmarkProcessingPhase::summarizing);
    record(ProcessingDiagnosticsEvent::phaseStarted(BookmarkProcessingPhase::summarizing), id);
    const QString input = Text::prefixGraphemes(Text::trimmed(sourceText), maximumModelCharacters);
    constexpr AIProcessingOperation operation = AIProcessingOperation::summarization;
    record(ProcessingDiagnosticsEvent::summarizationStarted(operation, Text::graphemeCount(input)), id);

    // What a failure becomes, by the step it ends: nothing is recorded for a stopped task; the
    // service's own errors are wrapped (the bookmark gets a failure record), any other passes
    // unchanged. A failed model call is judged by modelCallFailure, as in runModel.
    enum class Step { beforeAnswer, modelCall, afterAnswer };
    bool completedRecorded = false;
    const auto failure = [&](Step step, std::exception_ptr error) {
        if (step == Step::modelCall)
            return modelCallFailure(error, operation, id, stop);
        if (isCancellation(error))
            return error;
        checkCancellation(stop);
        if (step == Step::beforeAnswer) {
            record(ProcessingDiagnosticsEvent::summarizationFailed(operation, pellora::TechnicalFailure::from(error)),
                   id);
        } else {
            if (!completedRecorded)
                record(ProcessingDiagnosticsEvent::summarizationCompleted(operation), id);
            record(ProcessingDiagnosticsEvent::replacementFailed(pellora::TechnicalFailure::from(error)), id);
        }
        return holds<ServiceError>(error) ? std::make_exception_ptr(TechnicalSummarizationFailure(error)) : error;
    };

    // Every step that fails breaks out to the one exit below, with `step` saying which it was.
    Step step = Step::beforeAnswer;
    std::exception_ptr error;
    std::optional<bool> applied;
    bool retryAllowed = true;
    while (!applied) {
        step = retryAllowed ? Step::beforeAnswer : Step::afterAnswer;
        QList<CategoryChoice> choices;
        try {
            choices = categoryRepository_.categoryChoices();
            if (choices.isEmpty())
                throw ServiceError(ServiceError::Case::noAvailableCategories);
        } catch (...) {
            error = std::current_exception();
            break;
        }
        QStringList names;
        for (const CategoryChoice& choice : choices)
            names.push_back(choice.promptName);

        step = Step::modelCall;
        auto asking = settled(
            summarizer_->summarize(snapshot.title, input, names, ProcessingDiagnosticsContext::bookmark(id), stop));
        const Settled<SummaryResult> summary = co_await std::move(asking);
        if (summary.error) {
            error = summary.error;
            break;
        }
        checkCancellation(stop);

        step = Step::afterAnswer;
        std::optional<std::pair<CategoryChoice, std::shared_ptr<SavedCategory>>> resolved;
        try {
            resolved = resolveCategory(summary->category, choices);
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            if (!holds<ServiceError>(error, ServiceError::Case::invalidCategorySelection) || !retryAllowed)
                break;
            // One more question with the categories as they are now, if the bookmark is still there.
            retryAllowed = false;
            error = nullptr;
            try {
                if (!currentBookmark(snapshot, stop))
                    co_return false;
            } catch (...) {
                error = std::current_exception();
                break;
            }
            continue;
        }

        checkCancellation(stop);
        try {
            if (!currentBookmark(snapshot, stop))
                co_return false;
            record(ProcessingDiagnosticsEvent::summarizationCompleted(operation), id);
            completedRecorded = true;
            applied = applyReplacement(*summary, resolved->first, *resolved->second, snapshot, stop);
        } catch (...) {
            error = std::current_exception();
            break;
        }
    }
    if (error)
        std::rethrow_exception(failure(step, error));
    co_return *applied;
}

QCoro::Task<bool> BookmarkSummarizationService::resummarize(BookmarkAIReplacementSnapshot snapshot, QString sourceText,
                                                            std::stop_token stop)
{
    requireMainThread("BookmarkSummarizationService::resummarize");
    checkCancellation(stop);
    if (snapshot.processingStatus != ProcessingStatus::ready)
        co_return false;
    auto replacing = settled(replaceSnapshot(snapshot, std::move(sourceText), stop));
    const Settled<bool> replaced = co_await std::move(replacing);
    if (replaced.succeeded())
        co_return *replaced;
    // The bookmark keeps a failure record of what went wrong underneath the service's own wrapping.
    std::exception_ptr failure = replaced.error;
    if (const auto* technical = as<TechnicalSummarizationFailure>(failure))
        failure = technical->underlying;
    else if (!holds<SummarizerError>(failure, SummarizerError::Case::unavailable))
        std::rethrow_exception(failure);
    recordReplacementFailure(failure, snapshot, stop);
    std::rethrow_exception(failure);
}

QCoro::Task<bool> BookmarkSummarizationService::resummarize(std::shared_ptr<Bookmark> bookmark, QString sourceText,
                                                            std::stop_token stop)
{
    requireMainThread("BookmarkSummarizationService::resummarize");
    checkCancellation(stop);
    auto replacing = resummarize(BookmarkAIReplacementSnapshot::of(*bookmark), std::move(sourceText), stop);
    co_return co_await replacing;
}

CompanionResultApplication BookmarkSummarizationService::applyCompanionResult(const CompanionResult& result,
                                                                              const QUuid& bookmarkID,
                                                                              bool allowsReplacement)
{
    requireMainThread("BookmarkSummarizationService::applyCompanionResult");
    using Reason = CompanionResultApplication::Reason;
    if (!result.hasClassification())
        return CompanionResultApplication::skipped(Reason::legacyResult);
    const auto bookmark = repository_.bookmark(bookmarkID);
    if (!bookmark)
        return CompanionResultApplication::skipped(Reason::bookmarkMissing);
    const QString text = Text::trimmed(result.text);
    if (text.isEmpty())
        return CompanionResultApplication::skipped(Reason::emptySummary);

    // A category deleted or archived since the Mac chose it gives way to the fallback, which is
    // never created here.
    auto category = categoryRepository_.category(result.category->id);
    if (!category || category->isArchived())
        category = categoryRepository_.category(CategoryAssignmentPolicy::fallbackCategoryID());
    if (!category)
        category = SavedCategory::makeBuiltIn(BookmarkCategory::other);
    const CategoryChoice choice{category->id(), category->displayName(), category->name()};

    QStringList names;
    TagAliases aliases;
    for (const CompanionResultTag& tag : *result.tags) {
        names.append(tag.name);
        if (!aliases.find(tag.name))
            aliases.set(tag.name, QStringList(tag.aliases.begin(), tag.aliases.end()));
    }
    const SummaryResult summary{text, result.category->name, names, aliases};

    if (bookmark->processingStatus() == ProcessingStatus::ready) {
        if (!allowsReplacement)
            return CompanionResultApplication::skipped(Reason::alreadyReady);
        if (bookmark->tldr() && Text::canonicallyEqual(Text::trimmed(*bookmark->tldr()), text))
            return CompanionResultApplication::skipped(Reason::alreadyApplied);
        return applyReplacement(summary, choice, *category, BookmarkAIReplacementSnapshot::of(*bookmark))
            ? CompanionResultApplication::replaced()
            : CompanionResultApplication::skipped(Reason::bookmarkMissing);
    }

    const QUuid id = bookmark->id();
    record(ProcessingDiagnosticsEvent::attemptStarted(ProcessingTrigger::companionResult,
                                                      bookmark->extractionPolicyVersion(),
                                                      ProcessingInputContext(*bookmark)),
           id);
    try {
        writeResults(bookmark, text, choice, *category, tagRequests(names, aliases));
    } catch (...) {
        record(ProcessingDiagnosticsEvent::attemptFinished(ProcessingAttemptOutcome::failed), id);
        throw;
    }
    record(ProcessingDiagnosticsEvent::attemptFinished(ProcessingAttemptOutcome::ready), id);
    return CompanionResultApplication::applied();
}

}  // namespace pellora
