#include "inference/systemmodel/VocabularyIndex.h"

#include "inference/tokenizer/Tokenizer.h"

#include <algorithm>
#include <numeric>

namespace pellora {

namespace {

// Some decoders treat a reply's first token differently (a word mark's space is dropped there),
// so each token is decoded after a plain letter and the letter's own bytes are cut off again: the
// bytes it adds in the middle of a reply.
std::string bytesInReply(const Tokenizer& tokenizer, std::optional<std::int32_t> letter, std::int32_t id)
{
    if (letter) {
        const std::int32_t pair[] = {*letter, id};
        const std::string prefix = tokenizer.decodeBytes(pair, pair + 1);
        std::string both = tokenizer.decodeBytes(pair, pair + 2);
        if (!prefix.empty() && both.starts_with(prefix))
            return both.substr(prefix.size());
    }
    return tokenizer.decodeBytes(&id, &id + 1);
}

}  // namespace

VocabularyIndex::VocabularyIndex(const Tokenizer& tokenizer, std::size_t vocabularySize)
{
    std::optional<std::int32_t> letter;
    for (const char* candidate : {"a", "e", "x"})
        if ((letter = tokenizer.tokenToId(candidate)) && !tokenizer.isSpecial(*letter)
            && tokenizer.decodeBytes(&*letter, &*letter + 1) == candidate)
            break;
        else
            letter.reset();
    const auto unknown = tokenizer.unknownTokenId();
    bytes_.resize(vocabularySize);
    for (std::size_t i = 0; i < vocabularySize; ++i) {
        const auto id = static_cast<std::int32_t>(i);
        if (tokenizer.isSpecial(id) || id == unknown || !tokenizer.idToToken(id))
            continue;
        bytes_[i] = bytesInReply(tokenizer, letter, id);
    }
    build();
}

VocabularyIndex::VocabularyIndex(std::vector<std::string> tokenBytes) : bytes_(std::move(tokenBytes))
{
    build();
}

void VocabularyIndex::build()
{
    std::vector<std::int32_t> all;
    std::vector<std::int32_t> others;
    std::vector<bool> singles(256);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (bytes_[i].empty())
            continue;
        if (bytes_[i].size() == 1)
            singles[static_cast<std::uint8_t>(bytes_[i][0])] = true;
        const auto id = static_cast<std::int32_t>(i);
        all.push_back(id);
        if (GuidedJsonGrammar::isPlainStringText(bytes_[i]))
            plainText_.push_back(id);
        else
            others.push_back(id);
    }
    hasEveryByte_ = std::find(singles.begin(), singles.end(), false) == singles.end();
    all_ = makeTrie(bytes_, all);
    nonPlain_ = makeTrie(bytes_, others);
    plainText_.shrink_to_fit();
}

VocabularyIndex::Trie VocabularyIndex::makeTrie(const std::vector<std::string>& bytes,
                                                const std::vector<std::int32_t>& ids)
{
    // Sorted by bytes (then id), the tokens below one node are one run, so the trie is laid out
    // depth-first in one pass over the run of each node.
    std::vector<std::int32_t> order = ids;
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
        return bytes[static_cast<std::size_t>(a)] < bytes[static_cast<std::size_t>(b)];
    });
    Trie trie;
    trie.nodes.reserve(order.size() + 1);
    struct Pending {
        std::uint32_t node;
        std::size_t begin, end, depth;
    };
    trie.nodes.push_back(Node{});
    std::vector<Pending> stack = {{0, 0, order.size(), 0}};
    while (!stack.empty()) {
        const Pending at = stack.back();
        stack.pop_back();
        const auto length = [&](std::size_t k) { return bytes[static_cast<std::size_t>(order[k])].size(); };
        std::size_t k = at.begin;
        Node& node = trie.nodes[at.node];
        node.firstToken = static_cast<std::uint32_t>(trie.tokens.size());
        while (k < at.end && length(k) == at.depth)
            trie.tokens.push_back(order[k++]);
        node.tokenCount = static_cast<std::uint32_t>(trie.tokens.size()) - node.firstToken;
        trie.depth = std::max(trie.depth, at.depth);
        std::vector<Pending> children;
        while (k < at.end) {
            const char byte = bytes[static_cast<std::size_t>(order[k])][at.depth];
            std::size_t end = k;
            while (end < at.end && bytes[static_cast<std::size_t>(order[end])][at.depth] == byte)
                ++end;
            children.push_back({0, k, end, at.depth + 1});
            trie.edges.push_back(Edge{static_cast<std::uint8_t>(byte), 0});
            k = end;
        }
        trie.nodes[at.node].firstEdge = static_cast<std::uint32_t>(trie.edges.size() - children.size());
        trie.nodes[at.node].edgeCount = static_cast<std::uint32_t>(children.size());
        for (std::size_t c = 0; c < children.size(); ++c) {
            children[c].node = static_cast<std::uint32_t>(trie.nodes.size());
            trie.edges[trie.nodes[at.node].firstEdge + c].child = children[c].node;
            trie.nodes.push_back(Node{});
        }
        // Children are taken in byte order.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back(*it);
    }
    trie.nodes.shrink_to_fit();
    trie.edges.shrink_to_fit();
    trie.tokens.shrink_to_fit();
    return trie;
}

template <typename Visit>
void VocabularyIndex::walk(const Trie& trie, const GuidedJsonGrammar::State& state, Visit&& visit) const
{
    // One state per depth, reused: copying a state into a slot keeps the slot's storage.
    std::vector<GuidedJsonGrammar::State> states(trie.depth + 1, state);
    struct Position {
        std::uint32_t node;
        std::uint32_t edge;
    };
    std::vector<Position> path = {{0, 0}};
    while (!path.empty()) {
        Position& at = path.back();
        const Node& node = trie.nodes[at.node];
        if (at.edge == node.edgeCount) {
            path.pop_back();
            continue;
        }
        const Edge& edge = trie.edges[node.firstEdge + at.edge++];
        const std::size_t depth = path.size() - 1;
        GuidedJsonGrammar::State& next = states[depth + 1];
        next = states[depth];
        if (!next.advance(edge.byte))
            continue;
        const Node& child = trie.nodes[edge.child];
        for (std::uint32_t t = 0; t < child.tokenCount; ++t)
            visit(trie.tokens[child.firstToken + t]);
        if (child.edgeCount > 0 && !next.isComplete())
            path.push_back({edge.child, 0});
    }
}

std::vector<std::int32_t> VocabularyIndex::allowedTokens(const GuidedJsonGrammar::State& state) const
{
    std::vector<std::int32_t> allowed;
    if (state.isComplete())
        return allowed;
    if (state.isInPlainStringText()) {
        allowed = plainText_;
        walk(nonPlain_, state, [&](std::int32_t id) { allowed.push_back(id); });
    } else {
        walk(all_, state, [&](std::int32_t id) { allowed.push_back(id); });
    }
    std::sort(allowed.begin(), allowed.end());
    return allowed;
}

std::optional<std::int32_t> VocabularyIndex::bestAllowed(const GuidedJsonGrammar::State& state,
                                                         const float* logits) const
{
    std::optional<std::int32_t> best;
    std::optional<std::int32_t> lowest;  // taken when every allowed logit is NaN
    float bestLogit = 0;
    const auto consider = [&](std::int32_t id) {
        if (!lowest || id < *lowest)
            lowest = id;
        const float logit = logits[id];
        if (logit != logit)
            return;
        if (!best || logit > bestLogit || (logit == bestLogit && id < *best)) {
            best = id;
            bestLogit = logit;
        }
    };
    if (state.isComplete())
        return best;
    if (state.isInPlainStringText()) {
        for (const std::int32_t id : plainText_)
            consider(id);
        walk(nonPlain_, state, consider);
    } else {
        walk(all_, state, consider);
    }
    return best ? best : lowest;
}

std::size_t VocabularyIndex::Trie::memoryBytes() const
{
    return nodes.capacity() * sizeof(Node) + edges.capacity() * sizeof(Edge) + tokens.capacity() * sizeof(std::int32_t);
}

std::size_t VocabularyIndex::memoryBytes() const
{
    std::size_t total = bytes_.capacity() * sizeof(std::string);
    for (const auto& token : bytes_)
        if (token.capacity() > 15)  // beyond the string's own small buffer
            total += token.capacity() + 1;
    return total + all_.memoryBytes() + nonPlain_.memoryBytes() + plainText_.capacity() * sizeof(std::int32_t);
}

}  // namespace pellora
