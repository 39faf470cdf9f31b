#pragma once

#include "inference/systemmodel/GuidedJsonGrammar.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellora {

class Tokenizer;

// The vocabulary of one model as guided decoding sees it, built once per model: each token's
// bytes as they appear inside a reply, a byte trie over them, and the tokens of plain string
// text. Special tokens and tokens without bytes are left out, so they are never allowed and cost
// nothing per step. Immutable; safe to share between threads.
class VocabularyIndex {
public:
    // `vocabularySize` is the model's (its output rows); ids the tokenizer lacks are left out.
    VocabularyIndex(const Tokenizer& tokenizer, std::size_t vocabularySize);
    // From the bytes of every id ("" for an id never to choose), for tests.
    explicit VocabularyIndex(std::vector<std::string> tokenBytes);

    std::size_t vocabularySize() const { return bytes_.size(); }
    const std::string& tokenBytes(std::int32_t id) const { return bytes_[static_cast<std::size_t>(id)]; }

    // Every token whose bytes `state` can take in full, in ascending id order.
    std::vector<std::int32_t> allowedTokens(const GuidedJsonGrammar::State& state) const;
    // The allowed token with the highest logit (the lowest id among equals; NaN never wins), or
    // nothing when no token is allowed.
    std::optional<std::int32_t> bestAllowed(const GuidedJsonGrammar::State& state, const float* logits) const;

    // Whether each of the 256 bytes is a token of its own. Then no prefix the mask allows is a dead
    // end (byte-level and byte-fallback vocabularies have them all); without, a guided answer may
    // find no token to go on with.
    bool hasEveryByte() const { return hasEveryByte_; }

    // Heap bytes the index holds.
    std::size_t memoryBytes() const;

private:
    struct Node {
        std::uint32_t firstEdge = 0;
        std::uint32_t edgeCount = 0;
        std::uint32_t firstToken = 0;
        std::uint32_t tokenCount = 0;
    };
    struct Edge {
        std::uint8_t byte;
        std::uint32_t child;
    };
    // A trie in flat arrays: a node's edges (sorted by byte) and the tokens that end at it.
    struct Trie {
        std::vector<Node> nodes;
        std::vector<Edge> edges;
        std::vector<std::int32_t> tokens;
        std::size_t depth = 0;
        std::size_t memoryBytes() const;
    };

    void build();
    static Trie makeTrie(const std::vector<std::string>& bytes, const std::vector<std::int32_t>& ids);
    // Calls `visit(id)` for each token of `trie` that `state` takes in full.
    template <typename Visit>
    void walk(const Trie& trie, const GuidedJsonGrammar::State& state, Visit&& visit) const;

    std::vector<std::string> bytes_;
    Trie all_;
    // Tokens other than plain string text, for the steps inside a string.
    Trie nonPlain_;
    std::vector<std::int32_t> plainText_;
    bool hasEveryByte_ = false;
};

}  // namespace pellora
