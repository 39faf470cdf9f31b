#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pellora {

// The "model" of tokenizer.json when its type is BPE: a vocabulary and ranked merges, applied to
// one pre-tokenized word at a time. Covers both published flavours: byte-level words (every byte
// already a vocabulary character) and words of code points with byte fallback ("<0xE3>").
class BpeModel {
public:
    static BpeModel fromJson(const nlohmann::json& model);  // throws TokenizerError

    BpeModel(BpeModel&& other) noexcept;

    // Appends the ids of `word`.
    void encodeWord(std::string_view word, std::vector<std::int32_t>& out) const;

    std::optional<std::int32_t> tokenToId(std::string_view token) const;
    const std::string* idToToken(std::int32_t id) const;
    std::size_t vocabularySize() const { return tokens_.size(); }
    std::optional<std::int32_t> unknownId() const { return unknownId_; }
    bool byteFallback() const { return byteFallback_; }
    // The byte a "<0xXX>" token stands for, if it is one.
    static std::optional<unsigned char> fallbackByte(std::string_view token);

private:
    BpeModel() = default;
    void mergeWord(std::string_view word, std::vector<std::int32_t>& out) const;

    std::unordered_map<std::string, std::int32_t> ids_;
    std::vector<std::string> tokens_;  // by id; empty where the vocabulary has a hole
    struct Merge {
        std::int32_t rank;
        std::int32_t result;
    };
    std::unordered_map<std::uint64_t, Merge> merges_;
    std::optional<std::int32_t> unknownId_;
    bool byteFallback_ = false;
    bool fuseUnknown_ = false;
    bool ignoreMerges_ = false;
    std::array<std::int32_t, 256> byteIds_{};

    mutable std::mutex cacheMutex_;
    mutable std::unordered_map<std::string, std::vector<std::int32_t>> cache_;
};

}  // namespace pellora
