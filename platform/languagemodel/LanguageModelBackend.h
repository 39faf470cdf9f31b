#pragma once

#include "platform/languagemodel/GenerationOptions.h"
#include "platform/languagemodel/GenerationSchema.h"
#include "platform/languagemodel/LanguageModelAvailability.h"

#include <QString>
#include <qcoro/qcoroasyncgenerator.h>
#include <stop_token>

namespace pellora {

// What runs the system language model: its availability and schema-guided generation. Used from
// the main thread; generation may compute elsewhere but yields on the caller's thread.
class LanguageModelBackend {
public:
    virtual ~LanguageModelBackend() = default;

    // Read anew on every call.
    virtual LanguageModelAvailability availability() const = 0;

    // The answer to `prompt` under `instructions`, as the JSON text of a value of `schema` after
    // each step (each text extends the one before; the last is the whole answer). `includeSchemaInPrompt`
    // also shows the model the schema in its prompt. Fails with CancellationError once `stop` is
    // asked to stop, and with LanguageModelSession::GenerationError.
    virtual QCoro::AsyncGenerator<QString> streamJson(QString instructions, QString prompt, GenerationSchema schema,
                                                      bool includeSchemaInPrompt, GenerationOptions options,
                                                      std::stop_token stop)
        = 0;
};

}  // namespace pellora
