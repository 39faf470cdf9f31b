/*
 * Runs prompts against the model's backend and offers the answer as a stream of snapshots or as
 * one final value. Both forms go through texts(), which builds the request and forwards what the
 * backend yields; streamResponse wraps each text, and the respond overloads keep only the last.
 * Errors thrown by the backend's stream pass through to whoever awaits.
 */
#include "platform/languagemodel/LanguageModelSession.h"

#include "platform/foundation/Cancellation.h"
#include "platform/languagemodel/LanguageModelBackend.h"
#include "platform/languagemodel/SystemLanguageModel.h"

namespace pellora {

LanguageModelSession::LanguageModelSession(std::shared_ptr<const SystemLanguageModel> model, QString instructions)
    : model_(std::move(model)), instructions_(std::move(instructions))
{}

QCoro::AsyncGenerator<QString> LanguageModelSession::texts(QString prompt, std::optional<GenerationSchema> schema,
                                                           bool includeSchemaInPrompt, GenerationOptions options,
                                                           std::stop_token stop)
{
    // A generator body starts only when begin() is awaited, so cancellation and a missing backend
    // surface at the first read, not at the call. Cancellation is tested first and wins when both
    // apply.
    checkCancellation(stop);
    // The local pointer keeps the backend alive while its stream is being read. A null model gives
    // a null backend, so past the check below model_ can be dereferenced.
    const std::shared_ptr<LanguageModelBackend> backend = model_ ? model_->backend() : nullptr;
    if (!backend)
        throw GenerationError(GenerationError::Case::assetsUnavailable);
    LanguageModelRequest request;
    request.useCase = model_->useCase();
    request.guardrails = model_->guardrails();
    request.instructions = instructions_;
    request.prompt = std::move(prompt);
    request.schema = std::move(schema);
    request.includeSchemaInPrompt = includeSchemaInPrompt;
    request.options = options;
    auto texts = backend->stream(std::move(request), stop);
    auto first = texts.begin();
    auto it = co_await first;
    while (it != texts.end()) {
        // Named: g++ 12 destroys temporaries of a co_yield expression twice.
        QString text = *it;
        co_yield text;
        auto advance = ++it;
        co_await advance;
    }
}

QCoro::AsyncGenerator<LanguageModelSession::ResponseSnapshot> LanguageModelSession::streamResponse(
    QString prompt, GenerationSchema schema, bool includeSchemaInPrompt, GenerationOptions options,
    std::stop_token stop)
{
    auto stream = texts(std::move(prompt), std::move(schema), includeSchemaInPrompt, options, stop);
    auto first = stream.begin();
    auto it = co_await first;
    while (it != stream.end()) {
        // The text is wrapped without being parsed, so an early snapshot may hold incomplete JSON.
        ResponseSnapshot snapshot{GeneratedContent(*it)};
        co_yield snapshot;
        auto advance = ++it;
        co_await advance;
    }
}

namespace {

// Takes the stream by value so that the task owns it across its suspensions.
QCoro::Task<QString> lastText(QCoro::AsyncGenerator<QString> stream)
{
    QString last;
    auto first = stream.begin();
    auto it = co_await first;
    while (it != stream.end()) {
        // Replaces rather than appends, because each text already contains the one before: "Ab"
        // then "Abc" gives "Abc".
        last = *it;
        auto advance = ++it;
        co_await advance;
    }
    co_return last;
}

}  // namespace

QCoro::Task<QString> LanguageModelSession::respond(QString prompt, GenerationOptions options, std::stop_token stop)
{
    auto reading = lastText(texts(std::move(prompt), std::nullopt, false, options, stop));
    co_return co_await reading;
}

QCoro::Task<GeneratedContent> LanguageModelSession::respond(QString prompt, GenerationSchema schema,
                                                            bool includeSchemaInPrompt, GenerationOptions options,
                                                            std::stop_token stop)
{
    auto reading = lastText(texts(std::move(prompt), std::move(schema), includeSchemaInPrompt, options, stop));
    // Malformed JSON is not noticed here; it throws when a property is first read.
    co_return GeneratedContent(co_await reading);
}

}  // namespace pellora
