/*
 * Decodes the window of recent ids as one text and hands out only the bytes past emitted_. That
 * offset counts from the window's start, so it must be measured again whenever windowStart_ moves.
 */
#include "inference/engine/GenerationTextStream.h"

#include "inference/tokenizer/TextTokenizer.h"

namespace pellora {

bool GenerationTextStream::endsIncomplete(const std::string& text)
{
    static const std::string replacement = "\xEF\xBF\xBD";
    if (text.size() >= 3 && text.compare(text.size() - 3, 3, replacement) == 0)
        return true;
    // Walk back over continuation bytes to the lead byte of the last character.
    std::size_t continuation = 0;
    for (std::size_t i = text.size(); i > 0; --i) {
        const auto byte = static_cast<unsigned char>(text[i - 1]);
        if ((byte & 0xC0) == 0x80) {
            // No UTF-8 character has more than three continuation bytes, so waiting for more would
            // not complete this one.
            if (++continuation > 3)
                return false;
            continue;
        }
        std::size_t length = 1;
        if ((byte & 0xE0) == 0xC0)
            length = 2;
        else if ((byte & 0xF0) == 0xE0)
            length = 3;
        else if ((byte & 0xF8) == 0xF0)
            length = 4;
        // The bytes E2 82 give 2 < 3, incomplete; E2 82 AC give 3 < 3, complete.
        return continuation + 1 < length;
    }
    return false;
}

namespace {

// Emitted ids kept at the front of the window.
constexpr std::size_t context = 4;

}  // namespace

std::string GenerationTextStream::decodeWindow() const
{
    if (windowStart_ == 0)
        return tokenizer_.decode(ids_);
    return tokenizer_.decode(
        std::vector<std::int32_t>(ids_.begin() + static_cast<std::ptrdiff_t>(windowStart_), ids_.end()));
}

std::string GenerationTextStream::append(std::int32_t id)
{
    ids_.push_back(id);
    const std::string text = decodeWindow();
    // Nothing is changed here, so the next id is decoded together with the held-back ones.
    if (endsIncomplete(text) || text.size() <= emitted_)
        return {};
    std::string piece = text.substr(emitted_);
    emitted_ = text.size();
    if (ids_.size() - windowStart_ > context) {
        // Everything so far is out: slide the window, keeping a little context.
        windowStart_ = ids_.size() - context;
        // The shortened window is decoded again because its text has a different start and so a
        // different length.
        emitted_ = decodeWindow().size();
    }
    return piece;
}

std::string GenerationTextStream::finish()
{
    if (ids_.empty())
        return {};
    const std::string text = decodeWindow();
    if (text.size() <= emitted_)
        return {};
    std::string piece = text.substr(emitted_);
    emitted_ = text.size();
    return piece;
}

}  // namespace pellora
