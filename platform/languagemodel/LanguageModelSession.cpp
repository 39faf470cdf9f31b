#include "platform/languagemodel/LanguageModelSession.h"

#include "platform/foundation/Cancellation.h"
#include "platform/languagemodel/LanguageModelBackend.h"
#include "platform/languagemodel/SystemLanguageModel.h"

namespace pellora {

QString LanguageModelSession::GenerationError::caseName() const
{
    return toRaw(case_);
}

LanguageModelSession::LanguageModelSession(std::shared_ptr<const SystemLanguageModel> model, QString instructions)
    : model_(std::move(model)), instructions_(std::move(instructions))
{}

QCoro::AsyncGenerator<LanguageModelSession::ResponseSnapshot> LanguageModelSession::streamResponse(
    QString prompt, GenerationSchema schema, bool includeSchemaInPrompt, GenerationOptions options,
    std::stop_token stop)
{
    checkCancellation(stop);
    const std::shared_ptr<LanguageModelBackend> backend = model_ ? model_->backend() : nullptr;
    if (!backend)
        throw GenerationError(GenerationError::Case::assetsUnavailable);
    auto texts = backend->streamJson(instructions_, std::move(prompt), std::move(schema), includeSchemaInPrompt,
                                     options, stop);
    auto first = texts.begin();
    auto it = co_await first;
    while (it != texts.end()) {
        // Named: g++ 12 destroys temporaries of a co_yield expression twice.
        ResponseSnapshot snapshot{GeneratedContent(*it)};
        co_yield snapshot;
        auto advance = ++it;
        co_await advance;
    }
}

}  // namespace pellora
