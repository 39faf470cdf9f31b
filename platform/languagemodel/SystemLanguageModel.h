#pragma once

#include "platform/languagemodel/LanguageModelAvailability.h"

#include <memory>

namespace pellora {

class LanguageModelBackend;

// The system's built-in language model. Here it is only as good as its backend: without one it is
// unavailable for reason `other` and generates nothing. The default model has none until the
// composition root (or a test) installs one. A model made for a use case and guardrails runs the
// default model's backend (whatever is installed when it is used): here every model is the one
// configured model, and guardrails change nothing.
class SystemLanguageModel {
public:
    enum class UseCase { general };
    enum class Guardrails {
        standard,                          // the system's default rules
        permissiveContentTransformations,  // looser rules for summarising or rewriting given text
    };

    explicit SystemLanguageModel(std::shared_ptr<LanguageModelBackend> backend);
    SystemLanguageModel(UseCase useCase, Guardrails guardrails);

    // The system's default model, the same object on every call.
    static std::shared_ptr<const SystemLanguageModel> defaultModel();
    // Gives the default model `backend` (null: none again). Main thread only; sessions that have
    // started a response keep the backend they started with.
    static void installDefaultBackend(std::shared_ptr<LanguageModelBackend> backend);

    // Read anew on every call.
    LanguageModelAvailability availability() const;
    bool isAvailable() const { return availability().isAvailable(); }

    UseCase useCase() const { return useCase_; }
    Guardrails guardrails() const { return guardrails_; }

    // Null when there is none.
    std::shared_ptr<LanguageModelBackend> backend() const;

private:
    std::shared_ptr<LanguageModelBackend> backend_;
    bool followsDefault_ = false;
    UseCase useCase_ = UseCase::general;
    Guardrails guardrails_ = Guardrails::standard;
};

}  // namespace pellora
