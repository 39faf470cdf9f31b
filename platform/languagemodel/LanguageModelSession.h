#pragma once

#include "platform/foundation/CaseError.h"
#include "platform/languagemodel/GeneratedContent.h"
#include "platform/languagemodel/GenerationOptions.h"
#include "platform/languagemodel/GenerationSchema.h"

#include <QCoroTask>
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <qcoro/qcoroasyncgenerator.h>
#include <stop_token>

namespace pellora {

class SystemLanguageModel;

enum class LanguageModelGenerationErrorCase {
    exceededContextWindowSize,    // instructions, schema and prompt together do not fit
    assetsUnavailable,            // the model cannot run (no backend, or its files are gone)
    guardrailViolation,           // the content was refused by a safety rule
    unsupportedLanguageOrLocale,  // the model does not handle this language
    decodingFailure,              // the answer could not be made to follow the schema
    refusal,                      // the model declined to answer
};
constexpr std::array<RawName<LanguageModelGenerationErrorCase>, 6> rawNames(LanguageModelGenerationErrorCase)
{
    using Case = LanguageModelGenerationErrorCase;
    return {{{Case::exceededContextWindowSize, "exceededContextWindowSize"},
             {Case::assetsUnavailable, "assetsUnavailable"},
             {Case::guardrailViolation, "guardrailViolation"},
             {Case::unsupportedLanguageOrLocale, "unsupportedLanguageOrLocale"},
             {Case::decodingFailure, "decodingFailure"},
             {Case::refusal, "refusal"}}};
}

// One conversation with the system language model under fixed instructions, without tools. Used
// from the main thread; callers make a new session per request.
class LanguageModelSession {
public:
    // Why the model did not answer (pellora::GenerationError is the CPU runtime's own).
    class GenerationError final : public CaseError<LanguageModelGenerationErrorCase> {
    public:
        using CaseError::CaseError;

        QString typeName() const override { return QStringLiteral("LanguageModelSession.GenerationError"); }
    };

    // The answer so far; the last snapshot of a stream holds the whole answer.
    struct ResponseSnapshot {
        GeneratedContent content;
    };

    LanguageModelSession(std::shared_ptr<const SystemLanguageModel> model, QString instructions);

    const QString& instructions() const { return instructions_; }

    // Snapshots of the answer to `prompt`, following `schema` (shown to the model too when
    // `includeSchemaInPrompt`). Fails with CancellationError once `stop` is asked to stop and with
    // GenerationError (assetsUnavailable when the model has no backend). The session must outlive
    // the stream.
    QCoro::AsyncGenerator<ResponseSnapshot> streamResponse(QString prompt, GenerationSchema schema,
                                                           bool includeSchemaInPrompt, GenerationOptions options,
                                                           std::stop_token stop);

    // The whole answers (the last snapshot of the stream), free text or following `schema`; the
    // same failures, and an empty answer when the backend gave none. The session must outlive
    // the task.
    QCoro::Task<QString> respond(QString prompt, GenerationOptions options, std::stop_token stop);
    QCoro::Task<GeneratedContent> respond(QString prompt, GenerationSchema schema, bool includeSchemaInPrompt,
                                          GenerationOptions options, std::stop_token stop);

private:
    QCoro::AsyncGenerator<QString> texts(QString prompt, std::optional<GenerationSchema> schema,
                                         bool includeSchemaInPrompt, GenerationOptions options, std::stop_token stop);

    std::shared_ptr<const SystemLanguageModel> model_;
    QString instructions_;
};

}  // namespace pellora
