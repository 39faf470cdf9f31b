#include "platform/languagemodel/SystemLanguageModel.h"

#include "platform/languagemodel/LanguageModelBackend.h"

namespace pellora {

SystemLanguageModel::SystemLanguageModel(std::shared_ptr<LanguageModelBackend> backend) : backend_(std::move(backend))
{}

std::shared_ptr<const SystemLanguageModel> SystemLanguageModel::defaultModel()
{
    static const auto model = std::make_shared<const SystemLanguageModel>(nullptr);
    return model;
}

LanguageModelAvailability SystemLanguageModel::availability() const
{
    if (!backend_)
        return LanguageModelAvailability::unavailable(LanguageModelAvailability::UnavailableReason::other);
    return backend_->availability();
}

}  // namespace pellora
