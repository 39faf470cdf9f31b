#pragma once

#include "platform/foundation/CaseError.h"

#include <QString>

namespace pellora {

enum class ModelLoadErrorCase {
    missingFile,           // config.json, tokenizer.json or a weight file is absent
    invalidConfig,         // config.json is unreadable or lacks a required value
    unsupportedModelType,  // model_type is not one of the supported families
    invalidWeights,        // a safetensors file is truncated, malformed or inconsistent
    missingTensor,         // a weight the architecture needs is absent
    tokenizerFailed,       // the tokenizer loader failed
};
constexpr std::array<RawName<ModelLoadErrorCase>, 6> rawNames(ModelLoadErrorCase)
{
    using Case = ModelLoadErrorCase;
    return {{{Case::missingFile, "missingFile"},
             {Case::invalidConfig, "invalidConfig"},
             {Case::unsupportedModelType, "unsupportedModelType"},
             {Case::invalidWeights, "invalidWeights"},
             {Case::missingTensor, "missingTensor"},
             {Case::tokenizerFailed, "tokenizerFailed"}}};
}

// A model folder that cannot be loaded. The detail names the file or tensor at fault, never
// the content of a file.
class ModelLoadError final : public CaseError<ModelLoadErrorCase, QString> {
public:
    using CaseError::CaseError;

    QString typeName() const override { return QStringLiteral("ModelLoadError"); }
    QString debugDescription() const override { return describedWithDetail(); }
};

}  // namespace pellora
