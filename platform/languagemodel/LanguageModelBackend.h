#pragma once

#include "platform/languagemodel/GenerationOptions.h"
#include "platform/languagemodel/GenerationSchema.h"
#include "platform/languagemodel/LanguageModelAvailability.h"
#include "platform/languagemodel/SystemLanguageModel.h"

#include <QString>
#include <optional>
#include <qcoro/qcoroasyncgenerator.h>
#include <stop_token>

namespace pellora {

// One request to the system language model, as a session hands it to the backend.
struct LanguageModelRequest {
    // The model the session runs (the backend may treat every model alike).
    SystemLanguageModel::UseCase useCase = SystemLanguageModel::UseCase::general;
    SystemLanguageModel::Guardrails guardrails = SystemLanguageModel::Guardrails::standard;
    QString instructions;
    QString prompt;
    // Absent: a free-text answer.
    std::optional<GenerationSchema> schema;
    // Also shows the model the schema in its prompt.
    bool includeSchemaInPrompt = false;
    GenerationOptions options;
};

// What runs the system language model: its availability and generation, schema-guided or free.
// Used from the main thread; generation may compute elsewhere but yields on the caller's thread.
class LanguageModelBackend {
public:
    virtual ~LanguageModelBackend() = default;

    // Read anew on every call.
    virtual LanguageModelAvailability availability() const = 0;

    // The answer to the request after each step (each text extends the one before; the last is the
    // whole answer): with a schema, the JSON text of a value of it; without one, plain text. Fails
    // with CancellationError once `stop` is asked to stop, and with
    // LanguageModelSession::GenerationError.
    virtual QCoro::AsyncGenerator<QString> stream(LanguageModelRequest request, std::stop_token stop) = 0;

    // A guided request of the default model.
    QCoro::AsyncGenerator<QString> streamJson(QString instructions, QString prompt, GenerationSchema schema,
                                              bool includeSchemaInPrompt, GenerationOptions options,
                                              std::stop_token stop)
    {
        LanguageModelRequest request;
        request.instructions = std::move(instructions);
        request.prompt = std::move(prompt);
        request.schema = std::move(schema);
        request.includeSchemaInPrompt = includeSchemaInPrompt;
        request.options = options;
        return stream(std::move(request), std::move(stop));
    }
};

}  // namespace pellora
