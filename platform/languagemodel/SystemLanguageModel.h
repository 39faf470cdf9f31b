#pragma once

#include "platform/languagemodel/LanguageModelAvailability.h"

#include <memory>

namespace pellora {

class LanguageModelBackend;

// The system's built-in language model. Here it is only as good as its backend: without one it is
// unavailable for reason `other` and generates nothing. The default model has none until the
// composition root (or a test) installs one.
class SystemLanguageModel {
public:
    explicit SystemLanguageModel(std::shared_ptr<LanguageModelBackend> backend);

    // The system's default model, the same object on every call.
    static std::shared_ptr<const SystemLanguageModel> defaultModel();
    // Gives the default model `backend` (null: none again). Main thread only; sessions that have
    // started a response keep the backend they started with.
    static void installDefaultBackend(std::shared_ptr<LanguageModelBackend> backend);

    // Read anew on every call.
    LanguageModelAvailability availability() const;
    bool isAvailable() const { return availability().isAvailable(); }

    // Null when there is none.
    const std::shared_ptr<LanguageModelBackend>& backend() const { return backend_; }

private:
    std::shared_ptr<LanguageModelBackend> backend_;
};

}  // namespace pellora
