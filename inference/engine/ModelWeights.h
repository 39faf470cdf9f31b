#pragma once

#include "inference/engine/SafetensorsFile.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pellora {

// The weight tensors of a model folder: "model.safetensors", the shards listed in
// "model.safetensors.index.json", or else every "*.safetensors" file in the folder.
class ModelWeights {
public:
    static ModelWeights open(const std::filesystem::path& folder);

    const TensorView* find(const std::string& name) const;
    const TensorView& require(const std::string& name) const;  // missingTensor when absent
    std::size_t tensorCount() const { return index_.size(); }
    // Every tensor by name (the headers only: nothing of the data is read).
    const std::map<std::string, const TensorView*>& tensors() const { return index_; }
    // The mapped pages of a tensor the model has copied (see SafetensorsFile::release).
    void release(const TensorView& view) const;
    // Every mapped page that none of `kept` lies on (see SafetensorsFile::releaseAllBut).
    void releaseAllBut(const std::vector<const TensorView*>& kept) const;

private:
    std::vector<std::shared_ptr<SafetensorsFile>> files_;
    std::map<std::string, const TensorView*> index_;
};

}  // namespace pellora
