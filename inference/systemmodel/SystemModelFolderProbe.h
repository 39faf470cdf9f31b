#pragma once

#include "platform/languagemodel/LanguageModelAvailability.h"

#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pellora {

// Whether a model folder can serve as the system model, judged without loading its weights: it
// reads "config.json", the tokenizer files and the safetensors headers only. Blocking; run it on
// a worker thread.
//   - no folder, not a directory, or no readable "config.json": unavailable, notEnabled;
//   - a config, tokenizer or weight header the runtime refuses (family, dtype, missing or broken
//     tokenizer, no chat template or one that cannot render a system and a user turn):
//     unavailable, deviceNotEligible;
//   - less memory available than its weights plus a cache of `contextTokens`: deviceNotEligible;
//   - otherwise available.
class SystemModelFolderProbe {
public:
    // Bytes of memory available now; nothing when unknown (the memory check is then skipped).
    using AvailableMemory = std::function<std::optional<std::uint64_t>()>;

    // What identifies the folder's contents cheaply (a few stat calls, no reads): a change of the
    // setting, of a link's target, or of any model file gives a different signature.
    struct Signature {
        struct Entry {
            bool exists = false;
            std::uint64_t device = 0, inode = 0, size = 0;
            std::int64_t modified = 0, changed = 0;
            friend bool operator==(const Entry&, const Entry&) = default;
        };
        QString folder;
        std::vector<Entry> entries;
        friend bool operator==(const Signature&, const Signature&) = default;

        static Signature read(const QString& folder);
        bool folderExists() const { return !entries.empty() && entries.front().exists; }
    };

    struct Verdict {
        LanguageModelAvailability availability
            = LanguageModelAvailability::unavailable(LanguageModelAvailability::UnavailableReason::notEnabled);
        // Memory the loaded model needs (weights and a full cache), when the folder got that far.
        std::uint64_t requiredBytes = 0;
    };

    static constexpr std::size_t contextTokens = 4096;

    // `reservedBytes` is memory this process holds for a model it would give up first (a loaded
    // system model), counted as available.
    static Verdict check(const std::filesystem::path& folder, const AvailableMemory& availableMemory,
                         std::uint64_t reservedBytes = 0);

    // "MemAvailable" of /proc/meminfo.
    static std::optional<std::uint64_t> systemAvailableMemory();
};

}  // namespace pellora
