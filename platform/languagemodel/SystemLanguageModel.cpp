/*
 * Answers availability questions by asking a replaceable backend. One process-wide model holds the
 * installed backend, and models built from a use case and guardrails look it up there on each call
 * instead of keeping a copy, so a later install reaches them too.
 */
#include "platform/languagemodel/SystemLanguageModel.h"

#include "platform/foundation/MainThread.h"
#include "platform/languagemodel/LanguageModelBackend.h"

namespace pellora {

namespace {

std::shared_ptr<SystemLanguageModel>& defaultInstance()
{
    static auto model = std::make_shared<SystemLanguageModel>(nullptr);
    return model;
}

}  // namespace

SystemLanguageModel::SystemLanguageModel(std::shared_ptr<LanguageModelBackend> backend) : backend_(std::move(backend))
{}

SystemLanguageModel::SystemLanguageModel(UseCase useCase, Guardrails guardrails)
    : followsDefault_(true), useCase_(useCase), guardrails_(guardrails)
{}

std::shared_ptr<const SystemLanguageModel> SystemLanguageModel::defaultModel()
{
    return defaultInstance();
}

void SystemLanguageModel::installDefaultBackend(std::shared_ptr<LanguageModelBackend> backend)
{
    requireMainThread("SystemLanguageModel::installDefaultBackend");
    defaultInstance()->backend_ = std::move(backend);
}

std::shared_ptr<LanguageModelBackend> SystemLanguageModel::backend() const
{
    // The flag alone decides: a model constructed with a null backend of its own does not fall
    // back to the default one.
    return followsDefault_ ? defaultInstance()->backend_ : backend_;
}

LanguageModelAvailability SystemLanguageModel::availability() const
{
    // The local shared pointer keeps the backend alive for the whole call, even if it is replaced
    // meanwhile.
    const auto backend = this->backend();
    if (!backend)
        return LanguageModelAvailability::unavailable(LanguageModelAvailability::UnavailableReason::other);
    return backend->availability();
}

}  // namespace pellora
