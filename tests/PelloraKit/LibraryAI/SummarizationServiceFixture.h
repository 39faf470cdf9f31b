#pragma once

#include "PelloraKit/Diagnostics/TechnicalFailure.h"
#include "PelloraKit/LibraryAI/BookmarkSummarizationService.h"
#include "PelloraKit/LibraryStore/SqliteBookmarkRepository.h"
#include "PelloraKit/LibraryStore/SqliteCategoryRepository.h"
#include "platform/foundation/Completion.h"

#include "LibraryAITestSupport.h"
#include "tests/fixtures/PelloraKit/LibraryFixture.h"

#include <gtest/gtest.h>

#include <deque>

namespace pellora::test {

// Answers from a queue: a result (its category the one given, else the first offered name), an
// error, or a hold released by the test; records every call.
class FakeSummarizer final : public Summarizer {
public:
    struct Call {
        QString title;
        QString text;
        QStringList categories;
        ProcessingDiagnosticsContext context;
        bool classifying;
    };
    struct Answer {
        QStringList tags{QStringLiteral("Swift")};
        TagAliases aliases{};
        std::exception_ptr error{};
        std::shared_ptr<Completion<void>> hold{};
        std::optional<QString> category{};
        QString tldr = QStringLiteral("  The summary.  ");
    };

    bool isAvailable() const override { return available; }
    QCoro::Task<SummaryResult> summarize(QString title, QString text, QStringList categories,
                                         ProcessingDiagnosticsContext context, std::stop_token stop) override
    {
        auto answering = answer(Call{title, text, categories, context, false}, stop);
        const Answer given = co_await answering;
        co_return SummaryResult{given.tldr, given.category.value_or(categories.front()), given.tags, given.aliases};
    }
    QCoro::Task<BookmarkClassificationResult> classify(QString title, QString text, QStringList categories,
                                                       ProcessingDiagnosticsContext context,
                                                       std::stop_token stop) override
    {
        auto answering = answer(Call{title, text, categories, context, true}, stop);
        const Answer given = co_await answering;
        co_return BookmarkClassificationResult{given.category.value_or(categories.front()), given.tags, given.aliases};
    }

    QCoro::Task<Answer> answer(Call call, std::stop_token stop)
    {
        calls.push_back(std::move(call));
        Answer next = answers.empty() ? Answer{} : answers.front();
        if (!answers.empty())
            answers.pop_front();
        if (next.hold) {
            ++waiting;
            try {
                co_await next.hold->wait(stop);
            } catch (...) {
                --waiting;
                throw;
            }
            --waiting;
        }
        if (next.error)
            std::rethrow_exception(next.error);
        co_return next;
    }

    bool available = true;
    std::deque<Answer> answers;
    std::vector<Call> calls;
    int waiting = 0;
};

// The real category repository, except that it offers no choice when `empty` is set (the real
// one always offers at least the fallback).
class ChoicesSwitch final : public CategoryRepository {
public:
    explicit ChoicesSwitch(CategoryRepository& base) : base_(base) {}
    bool empty = true;

    QList<std::shared_ptr<SavedCategory>> activeCategories() override { return base_.activeCategories(); }
    QList<std::shared_ptr<SavedCategory>> allCategories() override { return base_.allCategories(); }
    std::shared_ptr<SavedCategory> category(const QUuid& id) override { return base_.category(id); }
    QList<CategoryChoice> categoryChoices() override
    {
        return empty ? QList<CategoryChoice>() : base_.categoryChoices();
    }
    std::shared_ptr<SavedCategory> createCategory(const CategoryDraft& draft) override
    {
        return base_.createCategory(draft);
    }
    void updateCategory(const std::shared_ptr<SavedCategory>& category, const CategoryDraft& draft,
                        CategoryNameUpdate name) override
    {
        base_.updateCategory(category, draft, name);
    }
    void reorderCategories(const QList<QUuid>& ids) override { base_.reorderCategories(ids); }
    void archiveCategory(const std::shared_ptr<SavedCategory>& category,
                         const std::shared_ptr<SavedCategory>& replacement) override
    {
        base_.archiveCategory(category, replacement);
    }
    void assignCategory(const std::shared_ptr<SavedCategory>& category, const std::shared_ptr<Bookmark>& bookmark,
                        CategoryAssignmentSource source) override
    {
        base_.assignCategory(category, bookmark, source);
    }

private:
    CategoryRepository& base_;
};

// The qualified name (type.case) of what `body` throws; empty when it throws nothing.
template <typename Body>
QString thrownName(Body&& body)
{
    try {
        std::forward<Body>(body)();
    } catch (...) {
        return TechnicalFailure::from(std::current_exception()).qualifiedName();
    }
    return {};
}

// A text of exactly `characters` characters.
inline QString text(int characters)
{
    QString out;
    while (out.size() < characters)
        out += QStringLiteral("Word ");
    return out.left(characters);
}

// The in-memory library with the built-in categories, the real repositories, a fake summarizer,
// recording diagnostics and the service, whose phase changes are kept.
class SummarizationServiceFixture : public ::testing::Test {
protected:
    using Phase = std::optional<BookmarkProcessingPhase>;
    using PhaseCalls = std::vector<std::pair<QUuid, Phase>>;

    SummarizationServiceFixture()
    {
        library.seedBuiltIns();
        service.onPhaseChange = [this](const QUuid& id, Phase phase) { phases.emplace_back(id, phase); };
    }

    template <typename Payload>
    std::vector<std::pair<Payload, ProcessingDiagnosticsContext>> events()
    {
        std::lock_guard guard(diagnostics->lock);
        std::vector<std::pair<Payload, ProcessingDiagnosticsContext>> out;
        for (const auto& [event, context] : diagnostics->events)
            if (const auto* payload = std::get_if<Payload>(&event.payload))
                out.emplace_back(*payload, context);
        return out;
    }
    // The recorded events' payload alternatives, in order.
    std::vector<std::size_t> eventKinds()
    {
        std::lock_guard guard(diagnostics->lock);
        std::vector<std::size_t> out;
        for (const auto& [event, context] : diagnostics->events)
            out.push_back(event.payload.index());
        return out;
    }
    template <typename Payload>
    static constexpr std::size_t kind()
    {
        return ProcessingDiagnosticsEvent::Payload(Payload{}).index();
    }

    PreferredLanguages languages{{QStringLiteral("en")}};
    LibraryFixture library;
    SqliteBookmarkRepository::TestSeams seams;
    SqliteBookmarkRepository repository{
        library.context, library.clock, {library.save(), {}}, {{}, [this] {
                                                                   if (seams.willCommitAIReplacement)
                                                                       seams.willCommitAIReplacement();
                                                               }}};
    SqliteCategoryRepository categories{library.context, library.clock, library.save()};
    std::shared_ptr<FakeSummarizer> summarizer = std::make_shared<FakeSummarizer>();
    std::shared_ptr<RecordingDiagnostics> diagnostics = std::make_shared<RecordingDiagnostics>();
    BookmarkSummarizationService service{repository, categories, summarizer, diagnostics, library.clock};
    PhaseCalls phases;
};

}  // namespace pellora::test
