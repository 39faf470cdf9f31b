#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

#include <QString>

namespace pellora {

// A model folder that cannot be loaded. The detail names the file or tensor at fault, never
// the content of a file.
class ModelLoadError final : public Error {
public:
    enum class Case {
        missingFile,           // config.json, tokenizer.json or a weight file is absent
        invalidConfig,         // config.json is unreadable or lacks a required value
        unsupportedModelType,  // model_type is not one of the supported families
        invalidWeights,        // a safetensors file is truncated, malformed or inconsistent
        missingTensor,         // a weight the architecture needs is absent
        tokenizerFailed,       // the tokenizer loader failed
    };
    friend constexpr std::array<RawName<Case>, 6> rawNames(Case)
    {
        return {{{Case::missingFile, "missingFile"},
                 {Case::invalidConfig, "invalidConfig"},
                 {Case::unsupportedModelType, "unsupportedModelType"},
                 {Case::invalidWeights, "invalidWeights"},
                 {Case::missingTensor, "missingTensor"},
                 {Case::tokenizerFailed, "tokenizerFailed"}}};
    }

    ModelLoadError(Case errorCase, QString detail);
    Case errorCase() const { return case_; }
    const QString& detail() const { return detail_; }

    QString typeName() const override { return QStringLiteral("ModelLoadError"); }
    QString caseName() const override { return toRaw(case_); }
    QString debugDescription() const override;

private:
    Case case_;
    QString detail_;
};

}  // namespace pellora
