#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pellora {

enum class TensorDType { f32, f16, bf16, u32, other };

std::size_t tensorDTypeSize(TensorDType dtype);

// A tensor inside a mapped safetensors file. `data` stays valid while the file is alive.
struct TensorView {
    TensorDType dtype = TensorDType::other;
    std::string dtypeName;
    std::vector<std::int64_t> shape;
    const std::byte* data = nullptr;
    std::size_t byteSize = 0;

    std::size_t elementCount() const;
};

// One memory-mapped safetensors file. Every offset and size in the header is checked against the
// file before a tensor is exposed; a malformed file fails with ModelLoadError.invalidWeights.
class SafetensorsFile {
public:
    static std::shared_ptr<SafetensorsFile> open(const std::string& path);
    ~SafetensorsFile();
    SafetensorsFile(const SafetensorsFile&) = delete;
    SafetensorsFile& operator=(const SafetensorsFile&) = delete;

    const std::map<std::string, TensorView>& tensors() const { return tensors_; }
    const TensorView* find(const std::string& name) const;
    std::size_t mappedBytes() const { return size_; }
    // Gives the pages that lie wholly inside `view` back to the system once the model holds its
    // own copy of the tensor; they are no longer counted as memory in use (once, however often
    // it is asked). Reading the tensor afterwards still works (the pages come back from the
    // file) but is not counted.
    void release(const TensorView& view);
    // Gives back every page that none of `kept` lies on (the header's too, and pages shared by
    // two tensors released one by one), once the model holds its own copies of the rest.
    void releaseAllBut(const std::vector<const TensorView*>& kept);

private:
    SafetensorsFile() = default;
    void parse(const std::string& path);
    // Gives back pages [first, last) of the mapping that are not given back yet.
    void releasePages(std::size_t first, std::size_t last);

    void* mapping_ = nullptr;
    std::size_t size_ = 0;
    std::size_t released_ = 0;
    std::vector<bool> releasedPages_;  // per page of the mapping
    std::map<std::string, TensorView> tensors_;
};

}  // namespace pellora
