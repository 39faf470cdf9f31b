#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pellora {

// The vocabulary and merges of a BPE model as tokenizer.json lists them, before they are checked
// and indexed. Kept as two byte arenas so that a large file costs a few allocations, not one per
// entry.
struct BpeTables {
    struct Token {
        std::uint32_t offset, length;
        std::int32_t id;
    };
    // A merge's left token directly followed by its right one, so the pair's joined token is one
    // stretch of `mergeBytes` too.
    struct Merge {
        std::uint32_t offset, leftLength, rightLength;
    };

    bool hasVocab = false;  // the model had a vocab object
    std::string tokenBytes;
    std::vector<Token> vocab;  // in file order
    std::string mergeBytes;
    std::vector<Merge> merges;  // in rank order

    std::string_view token(const Token& token) const { return {tokenBytes.data() + token.offset, token.length}; }
};

// The "model" of tokenizer.json when its type is BPE: a vocabulary and ranked merges, applied to
// one pre-tokenized word at a time. Covers both published flavours: byte-level words (every byte
// already a vocabulary character) and words of code points with byte fallback ("<0xE3>").
class BpeModel {
public:
    // `model` is the model object less its vocab and merges, which come in `tables`. Throws
    // TokenizerError.
    // Vocab ids must lie below the number of entries plus `addedTokenCount` (the added tokens
    // take the ids after the vocabulary), so that no id sizes a table beyond what the file holds.
    static BpeModel fromTables(const nlohmann::json& model, BpeTables tables, std::size_t addedTokenCount = 0);

    BpeModel(BpeModel&& other) noexcept;

    // Appends the ids of `word`.
    void encodeWord(std::string_view word, std::vector<std::int32_t>& out) const;

    std::optional<std::int32_t> tokenToId(std::string_view token) const;
    // Empty when the id is not in the vocabulary.
    std::string_view idToToken(std::int32_t id) const;
    std::size_t vocabularySize() const { return spans_.size(); }
    std::optional<std::int32_t> unknownId() const { return unknownId_; }
    bool byteFallback() const { return byteFallback_; }
    // The byte a "<0xXX>" token stands for, if it is one.
    static std::optional<unsigned char> fallbackByte(std::string_view token);

private:
    BpeModel() = default;
    void index(BpeTables& tables, std::size_t addedTokenCount);
    void indexMerges(const BpeTables& tables);
    std::int32_t findId(std::string_view token, std::size_t hash) const;
    struct Merge {
        std::int32_t rank, result;
    };
    const Merge* findMerge(std::int32_t left, std::int32_t right) const;
    void mergeWord(std::string_view word, std::vector<std::int32_t>& out) const;

    // Vocabulary: the token bytes of every id in one arena, and an open-addressing index from
    // token text to id. Both are read-only after loading.
    struct Span {
        std::uint32_t offset = 0, length = 0;  // length 0: a hole in the ids
    };
    struct IdSlot {
        std::uint32_t hash;
        std::int32_t id;  // -1: empty
        std::uint32_t offset, length;
    };
    std::string tokenBytes_;
    std::vector<Span> spans_;  // by id
    std::vector<IdSlot> idSlots_;
    // Merges by the ids of the pair, open addressing as well.
    struct MergeSlot {
        std::uint64_t pair;  // emptyPair: empty
        Merge merge;
    };
    std::vector<MergeSlot> mergeSlots_;

    std::optional<std::int32_t> unknownId_;
    bool byteFallback_ = false;
    bool fuseUnknown_ = false;
    bool ignoreMerges_ = false;
    std::array<std::int32_t, 256> byteIds_{};

    mutable std::mutex cacheMutex_;
    mutable std::unordered_map<std::string, std::vector<std::int32_t>> cache_;
};

}  // namespace pellora
