#pragma once

#include "platform/languagemodel/LanguageModelAvailability.h"

#include <memory>

namespace pellora {

class LanguageModelBackend;

// The system's built-in language model. Here it is only as good as its backend: without one
// (the default model, for now) it is unavailable for reason `other` and generates nothing.
class SystemLanguageModel {
public:
    explicit SystemLanguageModel(std::shared_ptr<LanguageModelBackend> backend);

    // The system's default model, the same object on every call.
    static std::shared_ptr<const SystemLanguageModel> defaultModel();

    // Read anew on every call.
    LanguageModelAvailability availability() const;
    bool isAvailable() const { return availability().isAvailable(); }

    // Null when there is none.
    const std::shared_ptr<LanguageModelBackend>& backend() const { return backend_; }

private:
    std::shared_ptr<LanguageModelBackend> backend_;
};

}  // namespace pellora
