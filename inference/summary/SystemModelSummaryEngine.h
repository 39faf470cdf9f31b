#pragma once

#include "inference/summary/LocalSummaryEngine.h"
#include "inference/summary/SystemModelAvailability.h"
#include "platform/languagemodel/GenerationSchema.h"

#include <QString>
#include <functional>
#include <memory>

namespace pellora {

class SystemLanguageModel;

// The engine of the system language model. It loads nothing: `load` only checks that the model
// may be used. A structured request asks for an answer that follows a schema built for it, up to
// three times with the reason of the previous rejection in the instructions; when the model says
// its context is exceeded, the article text is halved (8,000 characters down to 1,000) without
// counting an attempt. Failures are LocalSummaryFailure or CancellationError, except a refused
// schema (GenerationSchema::SchemaError) and the article message's writer error, which pass as
// they are.
//
// Created and used on the main thread, owned by a std::shared_ptr; a running request keeps its
// engine alive. One request at a time: another fails with busy.
class SystemModelSummaryEngine final : public LocalSummaryEngine,
                                       public std::enable_shared_from_this<SystemModelSummaryEngine> {
    struct Private {};

public:
    // The system model's availability now.
    using Availability = std::function<SystemModelAvailability()>;
    // The answer's JSON text for the prompt under the instructions, following the schema; reports
    // the answer's character count as it grows.
    using Generate = std::function<QCoro::Task<QString>(QString prompt, QString instructions, GenerationSchema schema,
                                                        Progress progress, std::stop_token stop)>;

    static constexpr qsizetype answerCap = 6000;
    static constexpr qsizetype initialTextLimit = 8000;
    // At or below this limit a context overflow is final.
    static constexpr qsizetype smallestTextLimit = 1000;

    // The default system model: currentSystemModelAvailability and defaultGenerate.
    static std::shared_ptr<SystemModelSummaryEngine> create();
    static std::shared_ptr<SystemModelSummaryEngine> create(Availability availability, Generate generate);
    SystemModelSummaryEngine(Private, Availability availability, Generate generate);

    // Root "ArticleResult": "paragraphs" (not for a classification: 1 or 2 to 3 plain strings, after
    // the request's paragraph range), "category" (the choice "Category" among the request's
    // categories as given), "tags" (3 to 5 objects "Tag" of "name" and 0 to 5 "aliases"). Nothing
    // optional, no descriptions. Throws GenerationSchema::SchemaError when the schema is refused.
    static GenerationSchema makeSchema(const StructuredSummaryRequest& request);

    // One new session on the default system model: temperature 0, the schema shown in the prompt.
    // Per snapshot: a cancellation check, then the 6,000-character cap (invalidOutput), then the
    // progress. Gives the last snapshot's text ("" without any); the stream's errors pass.
    static QCoro::Task<QString> defaultGenerate(QString prompt, QString instructions, GenerationSchema schema,
                                                Progress progress, std::stop_token stop);
    // The same on `model`.
    static QCoro::Task<QString> generate(std::shared_ptr<const SystemLanguageModel> model, QString prompt,
                                         QString instructions, GenerationSchema schema, Progress progress,
                                         std::stop_token stop);

    // CancellationError, or modelUnavailable unless the model is available; never busy.
    QCoro::Task<void> load(std::stop_token stop) override;
    // The structured request of the text in `language` with the one category "Article"; its summary.
    QCoro::Task<QString> summarize(QString title, QString text, SummaryLanguage language, Progress progress,
                                   std::stop_token stop) override;
    QCoro::Task<StructuredSummary> summarizeStructured(StructuredSummaryRequest request, Progress progress,
                                                       std::stop_token stop) override;
    // Nothing to release.
    QCoro::Task<void> unload() override;

private:
    void requireAvailable(const std::stop_token& stop) const;
    // The failure to report for what a generation call threw (not a context overflow).
    [[noreturn]] void rethrowGenerationFailure(const std::stop_token& stop) const;

    Availability availability_;
    Generate generate_;
    bool isBusy_ = false;
};

}  // namespace pellora
