/*
 * Decodes a window of recent ids again on each push and returns only the bytes not handed out
 * before. push measures the whole-character prefix of that text, emits what lies past
 * emittedBytes_, and moves windowStart_ forward once nothing is held back. finish flushes the
 * remainder and resets the stream state, so the object can take a new stream.
 */
#include "inference/tokenizer/TokenizerStreamDecoder.h"

#include "inference/template/TokenizerUtf8.h"
#include "inference/tokenizer/Tokenizer.h"

namespace pellora {

namespace {

// Ids kept in the window before the first unemitted one, so a decoder sees the same neighbours.
constexpr std::size_t context = 4;

}  // namespace

TokenizerStreamDecoder::TokenizerStreamDecoder(const Tokenizer& tokenizer, bool skipSpecialTokens)
    : tokenizer_(tokenizer), skipSpecialTokens_(skipSpecialTokens)
{}

std::string TokenizerStreamDecoder::push(std::int32_t id)
{
    ids_.push_back(id);
    const std::string bytes
        = tokenizer_.decodeBytes(ids_.data() + windowStart_, ids_.data() + ids_.size(), skipSpecialTokens_);
    if (bytes.size() < emittedBytes_)
        return {};
    const std::size_t complete = TokenizerUtf8::completePrefixLength(bytes);
    // With 5 bytes emitted and 7 decoded, the last 2 starting an unfinished character, complete is
    // 5 and nothing goes out yet.
    if (complete <= emittedBytes_)
        return {};
    std::string piece = TokenizerUtf8::lossy(std::string_view(bytes).substr(emittedBytes_, complete - emittedBytes_));
    emittedBytes_ = complete;
    if (complete == bytes.size() && ids_.size() - windowStart_ > context) {
        // Everything so far is out: slide the window, keeping a little context.
        const std::size_t newStart = ids_.size() - context;
        // The kept ids can decode to a different length on their own than inside the longer
        // window, so the count is measured again, not subtracted.
        emittedBytes_
            = tokenizer_.decodeBytes(ids_.data() + newStart, ids_.data() + ids_.size(), skipSpecialTokens_).size();
        windowStart_ = newStart;
    }
    return piece;
}

std::string TokenizerStreamDecoder::finish()
{
    const std::string bytes
        = tokenizer_.decodeBytes(ids_.data() + windowStart_, ids_.data() + ids_.size(), skipSpecialTokens_);
    std::string rest = bytes.size() > emittedBytes_
        ? TokenizerUtf8::lossy(std::string_view(bytes).substr(emittedBytes_))
        : std::string();
    ids_.clear();
    windowStart_ = 0;
    emittedBytes_ = 0;
    return rest;
}

}  // namespace pellora
