/*
 * Presents all weight files of a folder as one table from tensor name to view. Opening first
 * settles the list of file names, then opens each file and merges its tensors into the index. The
 * index holds pointers to views that belong to the files, so the files are kept beside it for as
 * long as it is used. Release requests are passed on to the files, which know their own mappings.
 */
#include "inference/engine/ModelWeights.h"

#include "inference/engine/ModelLoadError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <set>

namespace pellora {

namespace {

QString text(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

// Shard names come from a file in the folder: only plain file names inside it are accepted.
bool isPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
        && name.find('\0') == std::string::npos;
}

// The first source that exists decides: the index file, then the single file, then a scan of the
// folder. A faulty index is an error and does not fall back to the others.
std::vector<std::string> shardNames(const std::filesystem::path& folder)
{
    const auto indexPath = folder / "model.safetensors.index.json";
    if (std::filesystem::exists(indexPath)) {
        std::ifstream stream(indexPath);
        // The false argument turns a syntax error into a discarded value, so bad JSON and an
        // unreadable file both end in the check below.
        nlohmann::json index = nlohmann::json::parse(stream, nullptr, false);
        if (index.is_discarded() || !index.is_object() || !index.contains("weight_map")
            || !index["weight_map"].is_object())
            throw ModelLoadError(ModelLoadError::Case::invalidWeights,
                                 text(indexPath) + QStringLiteral(": no weight_map"));
        // Many tensors share a shard; the set leaves each file name once, in sorted order.
        std::set<std::string> names;
        for (const auto& [tensor, file] : index["weight_map"].items()) {
            if (!file.is_string() || !isPlainFileName(file.get<std::string>()))
                throw ModelLoadError(ModelLoadError::Case::invalidWeights,
                                     text(indexPath) + QStringLiteral(": bad shard name for ")
                                         + QString::fromStdString(tensor));
            names.insert(file.get<std::string>());
        }
        return {names.begin(), names.end()};
    }
    if (std::filesystem::exists(folder / "model.safetensors"))
        return {"model.safetensors"};
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty scan, which open() reports as missing weights.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file() && entry.path().extension() == ".safetensors")
            names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting makes the order of opening repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

ModelWeights ModelWeights::open(const std::filesystem::path& folder)
{
    ModelWeights weights;
    const auto names = shardNames(folder);
    if (names.empty())
        throw ModelLoadError(ModelLoadError::Case::missingFile,
                             text(folder) + QStringLiteral(": no safetensors weights"));
    for (const auto& name : names) {
        auto file = SafetensorsFile::open((folder / name).string());
        // emplace refuses a name that is already present, so a tensor found in two files is an
        // error instead of one copy silently winning.
        for (const auto& [tensor, view] : file->tensors())
            if (!weights.index_.emplace(tensor, &view).second)
                throw ModelLoadError(ModelLoadError::Case::invalidWeights,
                                     QStringLiteral("tensor in two shards: ") + QString::fromStdString(tensor));
        weights.files_.push_back(std::move(file));
    }
    return weights;
}

const TensorView* ModelWeights::find(const std::string& name) const
{
    auto found = index_.find(name);
    return found == index_.end() ? nullptr : found->second;
}

const TensorView& ModelWeights::require(const std::string& name) const
{
    if (const auto* view = find(name))
        return *view;
    throw ModelLoadError(ModelLoadError::Case::missingTensor, QString::fromStdString(name));
}

void ModelWeights::release(const TensorView& view) const
{
    // The view does not say which file it came from, so every file is asked; those whose mapping
    // does not contain it do nothing.
    for (const auto& file : files_)
        file->release(view);
}

void ModelWeights::releaseAllBut(const std::vector<const TensorView*>& kept) const
{
    for (const auto& file : files_)
        file->releaseAllBut(kept);
}

}  // namespace pellora
