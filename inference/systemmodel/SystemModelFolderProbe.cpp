#include "inference/systemmodel/SystemModelFolderProbe.h"

#include "inference/engine/ModelConfig.h"
#include "inference/engine/ModelWeights.h"
#include "inference/tokenizer/Tokenizer.h"
#include "platform/foundation/Logging.h"

#include <QFile>
#include <fstream>
#include <sys/stat.h>

namespace pellora {

PELLORA_LOGGING_CATEGORY(lcFolderProbe, "SystemModelFolderProbe")

namespace {

using Reason = LanguageModelAvailability::UnavailableReason;

SystemModelFolderProbe::Signature::Entry entry(const QByteArray& path, bool followLinks)
{
    struct stat info {};
    SystemModelFolderProbe::Signature::Entry out;
    if ((followLinks ? ::stat(path.constData(), &info) : ::lstat(path.constData(), &info)) != 0)
        return out;
    out.exists = true;
    out.device = static_cast<std::uint64_t>(info.st_dev);
    out.inode = static_cast<std::uint64_t>(info.st_ino);
    out.size = static_cast<std::uint64_t>(info.st_size);
    out.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    out.changed = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return out;
}

SystemModelFolderProbe::Verdict unavailable(Reason reason, std::uint64_t required = 0)
{
    return {LanguageModelAvailability::unavailable(reason), required};
}

}  // namespace

SystemModelFolderProbe::Signature SystemModelFolderProbe::Signature::read(const QString& folder)
{
    Signature signature;
    signature.folder = folder;
    if (folder.isEmpty())
        return signature;
    const QByteArray path = QFile::encodeName(folder);
    // The folder through a link (its directory entry changes when files come or go), the link
    // itself, then the files the model is read from.
    signature.entries.push_back(entry(path, true));
    if (!signature.entries.front().exists)
        return signature;
    signature.entries.push_back(entry(path, false));
    for (const char* name : {"config.json", "tokenizer.json", "tokenizer_config.json", "model.safetensors",
                             "model.safetensors.index.json"})
        signature.entries.push_back(entry(path + '/' + name, true));
    return signature;
}

SystemModelFolderProbe::Verdict SystemModelFolderProbe::check(const std::filesystem::path& folder,
                                                              const AvailableMemory& availableMemory,
                                                              std::uint64_t reservedBytes)
{
    std::error_code error;
    if (folder.empty() || !std::filesystem::is_directory(folder, error))
        return unavailable(Reason::notEnabled);
    if (!std::filesystem::is_regular_file(folder / "config.json", error)
        || !std::ifstream(folder / "config.json").good())
        return unavailable(Reason::notEnabled);

    ModelConfig config;
    std::uint64_t weightBytes = 0;
    try {
        config = ModelConfig::read(folder);
        // The runtime's own tokenizer loader is the judge of the tokenizer files, and its chat
        // template of whether a conversation can be put to the model at all: every request is a
        // system and a user turn with the reply's prompt.
        const std::shared_ptr<const Tokenizer> tokenizer = Tokenizer::load(folder);
        if (!tokenizer->hasChatTemplate()) {
            qCInfo(lcFolderProbe) << "model folder refused: the tokenizer has no chat template";
            return unavailable(Reason::deviceNotEligible);
        }
        tokenizer->renderChat(std::vector<ChatMessage>{{"system", "Instructions."}, {"user", "Question."}}, true,
                              {{"enable_thinking", false}});
        const ModelWeights weights = ModelWeights::open(folder);
        const auto& tensors = weights.tensors();
        for (const auto& [name, view] : tensors) {
            switch (view->dtype) {
            case TensorDType::f32:
            case TensorDType::u32: weightBytes += view->byteSize; break;
            // Plain half-precision weights are widened to float when the model loads.
            case TensorDType::f16:
            case TensorDType::bf16: weightBytes += 2 * view->byteSize; break;
            case TensorDType::other:
                qCInfo(lcFolderProbe).noquote() << "unsupported tensor type" << QString::fromStdString(view->dtypeName);
                return unavailable(Reason::deviceNotEligible);
            }
        }
    } catch (const std::exception& refused) {
        qCInfo(lcFolderProbe).noquote() << "model folder refused:" << refused.what();
        return unavailable(Reason::deviceNotEligible);
    }
    const std::uint64_t cacheBytes = std::uint64_t(2) * sizeof(float) * contextTokens
        * static_cast<std::uint64_t>(config.layerCount) * static_cast<std::uint64_t>(config.kvHeadCount)
        * static_cast<std::uint64_t>(config.headDim);
    const std::uint64_t required = weightBytes + cacheBytes;
    const auto available = availableMemory ? availableMemory() : std::nullopt;
    if (available && *available + reservedBytes < required) {
        qCInfo(lcFolderProbe) << "model needs" << required << "bytes," << *available << "available";
        return unavailable(Reason::deviceNotEligible, required);
    }
    return {LanguageModelAvailability::available(), required};
}

std::optional<std::uint64_t> SystemModelFolderProbe::systemAvailableMemory()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kilobytes = 0;
    std::string unit;
    while (meminfo >> key >> kilobytes >> unit)
        if (key == "MemAvailable:")
            return kilobytes * 1024;
    return std::nullopt;
}

}  // namespace pellora
