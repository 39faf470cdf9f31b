#include "inference/summary/SystemModelSummaryEngine.h"

#include "inference/summary/LocalSummaryFailure.h"
#include "inference/summary/SummaryArticleMessage.h"
#include "inference/summary/SummaryOutputPolicy.h"
#include "inference/summary/SummaryPromptPolicy.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/ExceptionMatch.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/ScopeGuard.h"
#include "platform/foundation/Text.h"
#include "platform/languagemodel/LanguageModelSession.h"
#include "platform/languagemodel/SystemLanguageModel.h"

#include <optional>
#include <typeinfo>

namespace pellora {

PELLORA_LOGGING_CATEGORY(lcSystemEngine, "SystemModelSummaryEngine")

namespace {

using Failure = LocalSummaryFailure::Case;
using Schema = DynamicGenerationSchema;

// Not empty, no two names canonically equal, none blank.
bool acceptableCategories(const std::vector<QString>& categories)
{
    if (categories.empty())
        return false;
    for (std::size_t i = 0; i < categories.size(); ++i) {
        if (Text::trimmed(categories[i]).isEmpty())
            return false;
        for (std::size_t j = 0; j < i; ++j)
            if (Text::canonicallyEqual(categories[i], categories[j]))
                return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<SystemModelSummaryEngine> SystemModelSummaryEngine::create()
{
    return create(&currentSystemModelAvailability, &SystemModelSummaryEngine::defaultGenerate);
}

std::shared_ptr<SystemModelSummaryEngine> SystemModelSummaryEngine::create(Availability availability, Generate generate)
{
    return std::make_shared<SystemModelSummaryEngine>(Private{}, std::move(availability), std::move(generate));
}

SystemModelSummaryEngine::SystemModelSummaryEngine(Private, Availability availability, Generate generate)
    : availability_(std::move(availability)), generate_(std::move(generate))
{}

GenerationSchema SystemModelSummaryEngine::makeSchema(const StructuredSummaryRequest& request)
{
    std::vector<Schema::Property> properties;
    if (request.task.isSummary())
        properties.emplace_back(QStringLiteral("paragraphs"), std::nullopt,
                                Schema::array(Schema::string(), request.paragraphRange().minimum,
                                              StructuredSummaryRequest::maximumParagraphCount));
    properties.emplace_back(QStringLiteral("category"), std::nullopt,
                            Schema::choice(QStringLiteral("Category"), std::nullopt, request.categories));
    Schema tag = Schema::object(QStringLiteral("Tag"), std::nullopt,
                                {{QStringLiteral("name"), std::nullopt, Schema::string()},
                                 {QStringLiteral("aliases"), std::nullopt, Schema::array(Schema::string(), 0, 5)}});
    properties.emplace_back(QStringLiteral("tags"), std::nullopt, Schema::array(std::move(tag), 3, 5));
    return GenerationSchema(Schema::object(QStringLiteral("ArticleResult"), std::nullopt, std::move(properties)));
}

QCoro::Task<QString> SystemModelSummaryEngine::defaultGenerate(QString prompt, QString instructions,
                                                               GenerationSchema schema, Progress progress,
                                                               std::stop_token stop)
{
    return generate(SystemLanguageModel::defaultModel(), std::move(prompt), std::move(instructions), std::move(schema),
                    std::move(progress), std::move(stop));
}

QCoro::Task<QString> SystemModelSummaryEngine::generate(std::shared_ptr<const SystemLanguageModel> model,
                                                        QString prompt, QString instructions, GenerationSchema schema,
                                                        Progress progress, std::stop_token stop)
{
    LanguageModelSession session(std::move(model), std::move(instructions));
    GenerationOptions options;
    options.temperature = 0.0;
    auto snapshots = session.streamResponse(std::move(prompt), std::move(schema), true, options, stop);
    QString answer;
    auto first = snapshots.begin();
    auto it = co_await first;
    while (it != snapshots.end()) {
        checkCancellation(stop);
        const QString& text = (*it).content.jsonString();
        const qsizetype count = Text::graphemeCount(text);
        if (count > answerCap)
            throw LocalSummaryFailure(Failure::invalidOutput);
        if (progress)
            progress(int(count));
        answer = text;
        auto advance = ++it;
        co_await advance;
    }
    co_return answer;
}

QCoro::Task<void> SystemModelSummaryEngine::load(std::stop_token stop)
{
    requireAvailable(stop);
    co_return;
}

QCoro::Task<QString> SystemModelSummaryEngine::summarize(QString title, QString text, SummaryLanguage language,
                                                         Progress progress, std::stop_token stop)
{
    const auto self = shared_from_this();
    StructuredSummaryRequest request{.title = std::move(title),
                                     .text = std::move(text),
                                     .task = StructuredSummaryRequest::Task::summary(false),
                                     .summaryLanguage = language,
                                     .tagLanguage = language,
                                     .categories = {QStringLiteral("Article")},
                                     .fallbackCategory = std::nullopt};
    auto structured = summarizeStructured(std::move(request), std::move(progress), stop);
    const StructuredSummary result = co_await structured;
    if (!result.tldr)
        throw LocalSummaryFailure(Failure::invalidOutput);
    co_return *result.tldr;
}

QCoro::Task<StructuredSummary> SystemModelSummaryEngine::summarizeStructured(StructuredSummaryRequest request,
                                                                             Progress progress, std::stop_token stop)
{
    const auto self = shared_from_this();
    requireAvailable(stop);
    if (isBusy_)
        throw LocalSummaryFailure(Failure::busy);
    const SummaryArticleMessage prepared = SummaryArticleMessage::prepare(request.title, request.text);
    if (prepared.hasEmptyText())
        throw LocalSummaryFailure(Failure::emptyInput);
    if (!acceptableCategories(request.categories))
        throw LocalSummaryFailure(Failure::invalidOutput);
    isBusy_ = true;
    const ScopeGuard endBusy([this] { isBusy_ = false; });
    const GenerationSchema schema = makeSchema(request);

    int attempt = 0;
    std::optional<StructuredOutputFailure> rejected;
    qsizetype textLimit = initialTextLimit;
    for (;;) {
        checkCancellation(stop);
        if (availability_() != SystemModelAvailability::available)
            throw LocalSummaryFailure(Failure::modelUnavailable);
        const SummaryArticleMessage message{.title = prepared.title,
                                            .text = Text::prefixGraphemes(prepared.text, textLimit)};
        const QString prompt = QString::fromUtf8(message.json());
        const QString instructions = SummaryPromptPolicy::structuredInstructions(request, rejected);
        QString answer;
        try {
            auto generating = generate_(prompt, instructions, schema, progress, stop);
            answer = co_await generating;
            checkCancellation(stop);
        } catch (const CancellationError&) {
            throw;
        } catch (const LanguageModelSession::GenerationError& error) {
            if (error.errorCase() != LanguageModelSession::GenerationError::Case::exceededContextWindowSize)
                rethrowGenerationFailure(stop);
            if (textLimit <= smallestTextLimit) {
                // The failure's kind stays invalidOutput; the log keeps its cause.
                qCWarning(lcSystemEngine) << "the prompt does not fit the model's context even with the article cut to"
                                          << textLimit << "characters (instructions, schema and text too long)";
                throw LocalSummaryFailure(Failure::invalidOutput);
            }
            // Not an attempt: the same attempt again on half the text, which stays halved.
            textLimit /= 2;
            qCDebug(lcSystemEngine) << "context exceeded; text limit now" << textLimit;
            continue;
        } catch (...) {
            rethrowGenerationFailure(stop);
        }
        const bool isFinalAttempt = attempt == 2;
        const auto result = SummaryOutputPolicy::parseStructured(answer, request, isFinalAttempt);
        if (const auto* accepted = std::get_if<StructuredSummary>(&result))
            co_return *accepted;
        if (isFinalAttempt)
            throw LocalSummaryFailure(Failure::invalidOutput);
        rejected = std::get<StructuredOutputFailure>(result);
        ++attempt;
        qCDebug(lcSystemEngine).noquote() << "attempt" << attempt << "rejected:" << toRaw(*rejected);
    }
}

QCoro::Task<void> SystemModelSummaryEngine::unload()
{
    co_return;
}

void SystemModelSummaryEngine::requireAvailable(const std::stop_token& stop) const
{
    checkCancellation(stop);
    if (availability_() != SystemModelAvailability::available)
        throw LocalSummaryFailure(Failure::modelUnavailable);
}

void SystemModelSummaryEngine::rethrowGenerationFailure(const std::stop_token& stop) const
{
    const std::exception_ptr error = std::current_exception();
    if (stop.stop_requested())
        throw CancellationError();
    if (availability_() != SystemModelAvailability::available)
        throw LocalSummaryFailure(Failure::modelUnavailable);
    if (holds<LocalSummaryFailure>(error))
        std::rethrow_exception(error);
    if (const auto* e = as<Error>(error))
        qCWarning(lcSystemEngine).noquote() << "generation failed:" << e->typeName() << e->caseName();
    else if (const auto* e = as<std::exception>(error))
        qCWarning(lcSystemEngine).noquote() << "generation failed:" << typeid(*e).name();
    else
        qCWarning(lcSystemEngine) << "generation failed with an unknown exception";
    throw LocalSummaryFailure(Failure::generationFailed);
}

}  // namespace pellora
