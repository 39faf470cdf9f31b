/*
 * Turns a vocabulary and a ranked merge list into hash tables and uses them to split words into
 * token ids. Loading checks the vocabulary and indexes it first, because each merge is then
 * resolved to ids through that index. Encoding a word tries the cache, then breaks the word into
 * characters, bytes or unknown tokens and joins neighbours by merge rank. After loading only the
 * cache changes, and its mutex lets several threads encode with one model.
 */
#include "inference/tokenizer/BpeModel.h"

#include "inference/template/TokenizerUtf8.h"
#include "inference/tokenizer/TokenizerJson.h"

#include <cstdio>
#include <queue>

namespace pellora {

namespace {

constexpr std::size_t cacheLimit = 65536;
// Counted in bytes. Longer words are merged afresh each time, which bounds what one cache entry
// can hold.
constexpr std::size_t cachedWordLimit = 256;
constexpr std::int64_t largestId = 1 << 24;
// Equals the key of the pair (-1, -1). Stored merges have non-negative ids, so no real entry can
// look like an empty slot.
constexpr std::uint64_t emptyPair = ~std::uint64_t(0);

std::uint64_t pairKey(std::int32_t left, std::int32_t right)
{
    // The casts to 32 bits come first, so a negative right id cannot spill its sign bits into the
    // left half. The pair (1, 2) becomes 0x0000000100000002.
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(left)) << 32) | static_cast<std::uint32_t>(right);
}

std::size_t hashText(std::string_view text)
{
    return std::hash<std::string_view>{}(text);
}

std::size_t hashPair(std::uint64_t pair)
{
    // The finaliser of splitmix64: pairs of neighbouring ids spread over the whole table.
    pair ^= pair >> 30;
    // Slots are chosen by the low bits, which in the raw key come from the right id alone. Without
    // mixing, all pairs with the same right id would start probing at one slot.
    pair *= 0xBF58476D1CE4E5B9ull;
    pair ^= pair >> 27;
    pair *= 0x94D049BB133111EBull;
    return static_cast<std::size_t>(pair ^ (pair >> 31));
}

// A power of two that keeps an open-addressing table at most 70% full.
std::size_t tableSize(std::size_t entries)
{
    std::size_t size = 16;
    // Eleven entries fit in 16 slots (112 against 110), twelve need 32 (112 against 120). The
    // slots left empty are what ends a probe for an absent key.
    while (size * 7 < entries * 10)
        size <<= 1;
    return size;
}

[[noreturn]] void invalid(const std::string& detail)
{
    throw TokenizerError(TokenizerError::Case::invalidFile, detail);
}

}  // namespace

// Written by hand because a mutex cannot be moved. The new model gets its own mutex and an empty
// cache, which costs only repeated merging.
BpeModel::BpeModel(BpeModel&& other) noexcept
    : tokenBytes_(std::move(other.tokenBytes_)), spans_(std::move(other.spans_)), idSlots_(std::move(other.idSlots_)),
      mergeSlots_(std::move(other.mergeSlots_)), unknownId_(other.unknownId_), byteFallback_(other.byteFallback_),
      fuseUnknown_(other.fuseUnknown_), ignoreMerges_(other.ignoreMerges_), byteIds_(other.byteIds_)
{}

BpeModel BpeModel::fromTables(const nlohmann::json& model, BpeTables tables, std::size_t addedTokenCount)
{
    if (TokenizerJson::type(model) != "BPE")
        throw TokenizerError(TokenizerError::Case::unsupported, "model type \"" + TokenizerJson::type(model) + "\"");
    if (!TokenizerJson::string(model, "continuing_subword_prefix").empty()
        || !TokenizerJson::string(model, "end_of_word_suffix").empty())
        throw TokenizerError(TokenizerError::Case::unsupported, "BPE word prefixes and suffixes");
    if (!tables.hasVocab || tables.vocab.empty())
        invalid("BPE vocab is missing");
    if (!TokenizerJson::member(model, "merges").is_null())
        invalid("BPE merges are not a list");
    BpeModel bpe;
    // The order matters: `index` moves the token bytes out of `tables`, and `indexMerges` looks
    // its tokens up in the finished id table.
    bpe.index(tables, addedTokenCount);
    bpe.indexMerges(tables);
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
            // A byte without its own token is marked -1, and characters that contain it then take
            // the unknown-token route in `mergeWord`.
            bpe.byteIds_[byte] = id ? *id : -1;
        }
    }
    return bpe;
}

void BpeModel::index(BpeTables& tables, std::size_t addedTokenCount)
{
    std::int32_t largest = 0;
    // With 100 vocabulary entries and 5 added tokens, ids up to 104 pass. All ids are checked
    // before the largest one sizes `spans_`.
    const std::size_t idCount = tables.vocab.size() + addedTokenCount;
    for (const auto& token : tables.vocab) {
        if (token.id < 0 || token.id > largestId)
            invalid("vocab id of \"" + std::string(tables.token(token)) + "\" is not a small non-negative integer");
        if (static_cast<std::size_t>(token.id) >= idCount)
            invalid("vocab id of \"" + std::string(tables.token(token)) + "\" is beyond the " + std::to_string(idCount)
                    + " tokens of the file");
        largest = std::max(largest, token.id);
    }
    spans_.assign(static_cast<std::size_t>(largest) + 1, Span{});
    idSlots_.assign(tableSize(tables.vocab.size()), IdSlot{0, -1, 0, 0});
    const std::size_t mask = idSlots_.size() - 1;
    for (const auto& token : tables.vocab) {
        const std::string_view text = tables.token(token);
        // The slot index uses the low bits of the full hash, while the slot stores 32 bits of it
        // to rule out most mismatches before the bytes are compared. `findId` must derive both the
        // same way.
        const std::size_t hash = hashText(text);
        std::size_t slot = hash & mask;
        // A token listed twice keeps its last id, as a JSON object keeps its last member.
        while (
            idSlots_[slot].id >= 0
            && !(idSlots_[slot].hash == static_cast<std::uint32_t>(hash)
                 && std::string_view(tables.tokenBytes.data() + idSlots_[slot].offset, idSlots_[slot].length) == text))
            slot = (slot + 1) & mask;
        idSlots_[slot] = {static_cast<std::uint32_t>(hash), token.id, token.offset, token.length};
        // A token listed under two ids keeps a span for each, so both ids still give its text
        // while a lookup by text finds the later one.
        spans_[token.id] = {token.offset, token.length};
    }
    // Spans and slots hold offsets rather than pointers, so they stay valid when the arena moves.
    tokenBytes_ = std::move(tables.tokenBytes);
}

void BpeModel::indexMerges(const BpeTables& tables)
{
    mergeSlots_.assign(tableSize(tables.merges.size()), MergeSlot{emptyPair, {}});
    const std::size_t mask = mergeSlots_.size() - 1;
    std::int32_t rank = 0;
    for (const auto& merge : tables.merges) {
        // For "th" and "e" the arena holds "the" with a left length of 2, so the text of the
        // merged token needs no new string.
        const std::string_view bytes(tables.mergeBytes.data() + merge.offset, merge.leftLength + merge.rightLength);
        const std::string_view left = bytes.substr(0, merge.leftLength), right = bytes.substr(merge.leftLength);
        const std::int32_t leftId = findId(left, hashText(left)), rightId = findId(right, hashText(right)),
                           resultId = findId(bytes, hashText(bytes));
        if (leftId < 0 || rightId < 0 || resultId < 0)
            invalid("merge \"" + std::string(left) + " " + std::string(right) + "\" uses a token outside the vocab");
        // The first listing of a pair holds its rank.
        const std::uint64_t pair = pairKey(leftId, rightId);
        std::size_t slot = hashPair(pair) & mask;
        while (mergeSlots_[slot].pair != emptyPair && mergeSlots_[slot].pair != pair)
            slot = (slot + 1) & mask;
        if (mergeSlots_[slot].pair == emptyPair)
            mergeSlots_[slot] = {pair, {rank, resultId}};
        // Counts repeated pairs too, so a rank is the position in the list: if entry 1 repeats
        // entry 0, the next pair still has rank 2.
        ++rank;
    }
}

std::int32_t BpeModel::findId(std::string_view token, std::size_t hash) const
{
    const std::size_t mask = idSlots_.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const IdSlot& entry = idSlots_[slot];
        // Entries are never removed, so the first empty slot proves that the token is absent.
        if (entry.id < 0)
            return -1;
        if (entry.hash == static_cast<std::uint32_t>(hash) && entry.length == token.size()
            && std::string_view(tokenBytes_.data() + entry.offset, entry.length) == token)
            return entry.id;
    }
}

// The pointer leads into `mergeSlots_` and holds as long as the model is neither moved nor
// destroyed. A model without merges still has a table of empty slots, so the probe ends at once.
const BpeModel::Merge* BpeModel::findMerge(std::int32_t left, std::int32_t right) const
{
    const std::uint64_t pair = pairKey(left, right);
    const std::size_t mask = mergeSlots_.size() - 1;
    for (std::size_t slot = hashPair(pair) & mask;; slot = (slot + 1) & mask) {
        const MergeSlot& entry = mergeSlots_[slot];
        if (entry.pair == pair)
            return &entry.merge;
        if (entry.pair == emptyPair)
            return nullptr;
    }
}

std::optional<std::int32_t> BpeModel::tokenToId(std::string_view token) const
{
    const std::int32_t id = findId(token, hashText(token));
    if (id < 0)
        return std::nullopt;
    return id;
}

std::string_view BpeModel::idToToken(std::int32_t id) const
{
    if (id < 0 || static_cast<std::size_t>(id) >= spans_.size())
        return {};
    // The view borrows from the model's arena and must not outlive it.
    return {tokenBytes_.data() + spans_[id].offset, spans_[id].length};
}

std::optional<unsigned char> BpeModel::fallbackByte(std::string_view token)
{
    // The length is tested first so that reading index 5 stays in range. Only uppercase digits are
    // accepted below, as in the names `fromTables` looks up; "<0xE3>" gives 14 * 16 + 3 = 227.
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
    // A word that is itself a token skips the merges; any other word still goes through them.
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
    // Runs without the lock, so a long merge does not hold up other threads. Two threads may work
    // out the same word; their results are equal and `emplace` keeps the first.
    mergeWord(word, ids);
    out.insert(out.end(), ids.begin(), ids.end());
    if (cacheable) {
        const std::lock_guard lock(cacheMutex_);
        // The whole cache is dropped when full, which bounds its size without tracking how
        // recently entries were used.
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
        // The first symbol gets -1 as its previous index. `next` assumes a successor, which is
        // corrected for the last symbol once all are known.
        symbols.push_back({id, index - 1, index + 1});
    };
    std::size_t pos = 0;
    bool lastWasUnknown = false;
    while (pos < word.size()) {
        const std::size_t start = pos;
        // An invalid stretch comes back as one character here, but the lookups below use its
        // original bytes, so byte fallback can still keep them exactly.
        TokenizerUtf8::next(word, pos);
        const std::string_view character = word.substr(start, pos - start);
        if (const auto id = tokenToId(character)) {
            push(*id);
            lastWasUnknown = false;
            continue;
        }
        // Fallback is all or nothing per character: if one of its bytes has no token, the whole
        // character counts as unknown.
        bool allBytes = byteFallback_;
        if (byteFallback_)
            for (const char byte : character)
                allBytes = allBytes && byteIds_[static_cast<unsigned char>(byte)] >= 0;
        if (allBytes) {
            for (const char byte : character)
                push(byteIds_[static_cast<unsigned char>(byte)]);
            lastWasUnknown = false;
        } else if (unknownId_) {
            // With fusing on, three unknown characters in a row give one unknown id; a known
            // character or byte tokens in between start a new run.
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
        std::int32_t leftId, rightId, result;
        bool operator>(const Candidate& other) const
        {
            // Reversed by `std::greater`, the queue yields the lowest rank first and, among
            // equals, the leftmost pair.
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
        if (const Merge* merge = findMerge(symbols[left].id, symbols[right].id))
            queue.push({merge->rank, left, symbols[left].id, symbols[right].id, merge->result});
    };
    for (int i = 0; i + 1 < static_cast<int>(symbols.size()); ++i)
        consider(i);
    while (!queue.empty()) {
        const Candidate candidate = queue.top();
        queue.pop();
        Symbol& left = symbols[candidate.left];
        // An earlier merge may have changed or removed either symbol. If both ids still match, the
        // candidate holds whatever happened in between, since rank and result depend on the ids
        // alone.
        if (left.id != candidate.leftId || left.next < 0 || symbols[left.next].id != candidate.rightId)
            continue;
        const int rightIndex = left.next;
        left.id = candidate.result;
        left.next = symbols[rightIndex].next;
        if (left.next >= 0)
            symbols[left.next].previous = candidate.left;
        // No candidate carries the id -1, so those that start at this symbol fail the check above.
        symbols[rightIndex].id = -1;  // removed
        // Only the pairs on either side of the new symbol have changed. With "t h" at rank 0 and
        // "th e" at rank 1, joining the first pair is what queues the second.
        consider(left.previous);
        consider(candidate.left);
    }
    // A merge removes the right symbol and keeps the left, so symbol 0 always survives as the head
    // of the list.
    for (int i = 0; i >= 0; i = symbols[i].next)
        out.push_back(symbols[i].id);
}

}  // namespace pellora
