#include "inference/tokenizer/BpeModel.h"

#include "inference/tokenizer/TokenizerJson.h"
#include "inference/tokenizer/TokenizerUtf8.h"

#include <cstdio>
#include <queue>

namespace pellora {

namespace {

constexpr std::size_t cacheLimit = 65536;
constexpr std::size_t cachedWordLimit = 256;

std::uint64_t pairKey(std::int32_t left, std::int32_t right)
{
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(left)) << 32) | static_cast<std::uint32_t>(right);
}

[[noreturn]] void invalid(const std::string& detail)
{
    throw TokenizerError(TokenizerError::Case::invalidFile, detail);
}

}  // namespace

BpeModel::BpeModel(BpeModel&& other) noexcept
    : ids_(std::move(other.ids_)), tokens_(std::move(other.tokens_)), merges_(std::move(other.merges_)),
      unknownId_(other.unknownId_), byteFallback_(other.byteFallback_), fuseUnknown_(other.fuseUnknown_),
      ignoreMerges_(other.ignoreMerges_), byteIds_(other.byteIds_)
{}

BpeModel BpeModel::fromJson(const nlohmann::json& model)
{
    if (TokenizerJson::type(model) != "BPE")
        throw TokenizerError(TokenizerError::Case::unsupported, "model type \"" + TokenizerJson::type(model) + "\"");
    if (!TokenizerJson::string(model, "continuing_subword_prefix").empty()
        || !TokenizerJson::string(model, "end_of_word_suffix").empty())
        throw TokenizerError(TokenizerError::Case::unsupported, "BPE word prefixes and suffixes");
    BpeModel bpe;
    const auto& vocab = TokenizerJson::member(model, "vocab");
    if (!vocab.is_object() || vocab.empty())
        invalid("BPE vocab is missing");
    for (const auto& [token, idValue] : vocab.items()) {
        if (!idValue.is_number_integer() || idValue.get<std::int64_t>() < 0 || idValue.get<std::int64_t>() > (1 << 24))
            invalid("vocab id of \"" + token + "\" is not a small non-negative integer");
        const auto id = idValue.get<std::int32_t>();
        if (static_cast<std::size_t>(id) >= bpe.tokens_.size())
            bpe.tokens_.resize(id + 1);
        bpe.tokens_[id] = token;
        bpe.ids_[token] = id;
    }
    const auto& merges = TokenizerJson::member(model, "merges");
    std::int32_t rank = 0;
    for (const auto& merge : merges) {
        std::string left, right;
        if (merge.is_string()) {
            const auto text = merge.get<std::string>();
            const auto space = text.find(' ');
            if (space == std::string::npos || text.find(' ', space + 1) != std::string::npos)
                invalid("merge \"" + text + "\" is not two tokens");
            left = text.substr(0, space);
            right = text.substr(space + 1);
        } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
            left = merge[0].get<std::string>();
            right = merge[1].get<std::string>();
        } else {
            invalid("a merge is neither \"a b\" nor [a, b]");
        }
        const auto leftId = bpe.tokenToId(left), rightId = bpe.tokenToId(right), resultId = bpe.tokenToId(left + right);
        if (!leftId || !rightId || !resultId)
            invalid("merge \"" + left + " " + right + "\" uses a token outside the vocab");
        // The first listing of a pair holds its rank.
        bpe.merges_.try_emplace(pairKey(*leftId, *rightId), Merge{rank, *resultId});
        ++rank;
    }
    const std::string unknown = TokenizerJson::string(model, "unk_token");
    if (!unknown.empty()) {
        bpe.unknownId_ = bpe.tokenToId(unknown);
        if (!bpe.unknownId_)
            invalid("unk_token is not in the vocab");
    }
    bpe.byteFallback_ = TokenizerJson::boolean(model, "byte_fallback", false);
    bpe.fuseUnknown_ = TokenizerJson::boolean(model, "fuse_unk", false);
    bpe.ignoreMerges_ = TokenizerJson::boolean(model, "ignore_merges", false);
    if (bpe.byteFallback_) {
        for (int byte = 0; byte < 256; ++byte) {
            char name[8];
            std::snprintf(name, sizeof name, "<0x%02X>", byte);
            const auto id = bpe.tokenToId(name);
            bpe.byteIds_[byte] = id ? *id : -1;
        }
    }
    return bpe;
}

std::optional<std::int32_t> BpeModel::tokenToId(std::string_view token) const
{
    const auto found = ids_.find(std::string(token));
    if (found == ids_.end())
        return std::nullopt;
    return found->second;
}

const std::string* BpeModel::idToToken(std::int32_t id) const
{
    if (id < 0 || static_cast<std::size_t>(id) >= tokens_.size() || tokens_[id].empty())
        return nullptr;
    return &tokens_[id];
}

std::optional<unsigned char> BpeModel::fallbackByte(std::string_view token)
{
    if (token.size() != 6 || token.substr(0, 3) != "<0x" || token[5] != '>')
        return std::nullopt;
    unsigned value = 0;
    for (const char c : token.substr(3, 2)) {
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= c - '0';
        else if (c >= 'A' && c <= 'F')
            value |= c - 'A' + 10;
        else
            return std::nullopt;
    }
    return static_cast<unsigned char>(value);
}

void BpeModel::encodeWord(std::string_view word, std::vector<std::int32_t>& out) const
{
    if (word.empty())
        return;
    if (ignoreMerges_) {
        if (const auto whole = tokenToId(word)) {
            out.push_back(*whole);
            return;
        }
    }
    const bool cacheable = word.size() <= cachedWordLimit;
    std::string key;
    if (cacheable) {
        key.assign(word);
        const std::lock_guard lock(cacheMutex_);
        const auto found = cache_.find(key);
        if (found != cache_.end()) {
            out.insert(out.end(), found->second.begin(), found->second.end());
            return;
        }
    }
    std::vector<std::int32_t> ids;
    mergeWord(word, ids);
    out.insert(out.end(), ids.begin(), ids.end());
    if (cacheable) {
        const std::lock_guard lock(cacheMutex_);
        if (cache_.size() >= cacheLimit)
            cache_.clear();
        cache_.emplace(std::move(key), std::move(ids));
    }
}

void BpeModel::mergeWord(std::string_view word, std::vector<std::int32_t>& out) const
{
    // Symbols form a linked list; candidate merges wait in a queue ordered by rank, then by
    // position, and are checked for staleness when taken out.
    struct Symbol {
        std::int32_t id;
        int previous, next;
    };
    std::vector<Symbol> symbols;
    auto push = [&](std::int32_t id) {
        const int index = static_cast<int>(symbols.size());
        symbols.push_back({id, index - 1, index + 1});
    };
    std::size_t pos = 0;
    bool lastWasUnknown = false;
    while (pos < word.size()) {
        const std::size_t start = pos;
        TokenizerUtf8::next(word, pos);
        const std::string_view character = word.substr(start, pos - start);
        if (const auto id = tokenToId(character)) {
            push(*id);
            lastWasUnknown = false;
            continue;
        }
        bool allBytes = byteFallback_;
        if (byteFallback_)
            for (const char byte : character)
                allBytes = allBytes && byteIds_[static_cast<unsigned char>(byte)] >= 0;
        if (allBytes) {
            for (const char byte : character)
                push(byteIds_[static_cast<unsigned char>(byte)]);
            lastWasUnknown = false;
        } else if (unknownId_) {
            if (!(fuseUnknown_ && lastWasUnknown))
                push(*unknownId_);
            lastWasUnknown = true;
        }
    }
    if (symbols.empty())
        return;
    symbols.back().next = -1;

    struct Candidate {
        std::int32_t rank;
        int left;
        std::int32_t leftId, rightId;
        bool operator>(const Candidate& other) const
        {
            return rank != other.rank ? rank > other.rank : left > other.left;
        }
    };
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
    auto consider = [&](int left) {
        if (left < 0)
            return;
        const int right = symbols[left].next;
        if (right < 0)
            return;
        const auto found = merges_.find(pairKey(symbols[left].id, symbols[right].id));
        if (found != merges_.end())
            queue.push({found->second.rank, left, symbols[left].id, symbols[right].id});
    };
    for (int i = 0; i + 1 < static_cast<int>(symbols.size()); ++i)
        consider(i);
    while (!queue.empty()) {
        const Candidate candidate = queue.top();
        queue.pop();
        Symbol& left = symbols[candidate.left];
        if (left.id != candidate.leftId || left.next < 0 || symbols[left.next].id != candidate.rightId)
            continue;
        const int rightIndex = left.next;
        left.id = merges_.at(pairKey(candidate.leftId, candidate.rightId)).result;
        left.next = symbols[rightIndex].next;
        if (left.next >= 0)
            symbols[left.next].previous = candidate.left;
        symbols[rightIndex].id = -1;  // removed
        consider(left.previous);
        consider(candidate.left);
    }
    for (int i = 0; i >= 0; i = symbols[i].next)
        out.push_back(symbols[i].id);
}

}  // namespace pellora
