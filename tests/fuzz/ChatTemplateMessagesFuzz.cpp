// Message content through the real chat templates of the tokenizer fixtures, then the tokenizer:
// the first byte picks the template, the rest is split into turns at 0x1E. Any content renders
// (or is the template's own refusal), and content alone never encodes to a special token.
#include "FuzzCheck.h"
#include "inference/template/ChatTemplateError.h"
#include "inference/tokenizer/Tokenizer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace pellora;

namespace {

const std::vector<std::shared_ptr<const Tokenizer>>& tokenizers()
{
    static const auto loaded = [] {
        std::vector<std::shared_ptr<const Tokenizer>> all;
        for (const char* family : {"qwen2", "qwen3", "llama3", "sentencepiece"})
            all.push_back(Tokenizer::load(std::filesystem::path(PELLORA_SOURCE_DIR)
                                          / "tests/inference/tokenizer/tokenizer-fixtures" / family));
        return all;
    }();
    return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto& all = tokenizers();
    const Tokenizer& tokenizer = *all[data[0] % all.size()];
    const bool withSystem = data[0] & 0x10;
    std::vector<ChatMessage> messages;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t start = 0;
    while (true) {
        const std::size_t end = rest.find('\x1e', start);
        const char* role = messages.empty() && withSystem ? "system" : (messages.size() % 2 ? "assistant" : "user");
        messages.push_back({role, rest.substr(start, end == std::string::npos ? std::string::npos : end - start)});
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    try {
        const auto segments = tokenizer.renderChat(messages, true);
        const auto ids = tokenizer.encode(segments);
        PELLORA_FUZZ_CHECK(!ids.empty());
    } catch (const ChatTemplateError& error) {
        PELLORA_FUZZ_CHECK(error.errorCase() == ChatTemplateError::Case::raised);
    }
    for (const auto& message : messages) {
        // Untrusted text never becomes a special token, whatever it spells.
        const auto ids = tokenizer.encode(std::vector<TextSegment>{{message.content, false}});
        PELLORA_FUZZ_CHECK(tokenizer.decode(ids, true) == tokenizer.decode(ids, false));
    }
    return 0;
}
