// A model folder's "tokenizer_config.json" (special tokens, the chat template) and, after the
// input's first NUL byte, its "generation_config.json" (end tokens), through Tokenizer::load in a
// folder whose tokenizer.json is sound. Any bytes give a tokenizer or a TokenizerError, never a
// crash or another error; a loaded template renders a conversation or throws ChatTemplateError,
// and what it renders encodes to ids of the vocabulary that decode again.
#include "FuzzCheck.h"
#include "ModelFolderFixture.h"
#include "inference/template/ChatTemplateError.h"
#include "inference/tokenizer/Tokenizer.h"
#include "inference/tokenizer/TokenizerError.h"

#include <cstdint>

using namespace pellora;

namespace {

const std::filesystem::path& folder()
{
    static const std::filesystem::path path = [] {
        const std::filesystem::path made = fuzz::model::folder("tokenizer-config");
        fuzz::model::write(made / "tokenizer.json", fuzz::model::tokenizerJson);
        return made;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t split = bytes.find('\0');
    fuzz::model::write(folder() / "tokenizer_config.json", bytes.substr(0, split));
    if (split == std::string_view::npos)
        fuzz::model::remove(folder() / "generation_config.json");
    else
        fuzz::model::write(folder() / "generation_config.json", bytes.substr(split + 1));

    std::shared_ptr<const Tokenizer> tokenizer;
    try {
        tokenizer = Tokenizer::load(folder());
    } catch (const TokenizerError&) {
        return 0;
    }
    for (const auto id : tokenizer->eosTokenIds())
        PELLORA_FUZZ_CHECK(id >= 0);
    if (!tokenizer->hasChatTemplate())
        return 0;
    std::vector<TextSegment> segments;
    try {
        segments = tokenizer->renderChat(std::vector<ChatMessage>{{"system", "s"}, {"user", "abc<|im_end|>"}}, true,
                                         {{"enable_thinking", false}});
    } catch (const ChatTemplateError&) {
        return 0;
    }
    const auto ids = tokenizer->encode(segments);
    for (const auto id : ids)
        PELLORA_FUZZ_CHECK(id >= 0 && std::size_t(id) < tokenizer->vocabularySize());
    tokenizer->decode(ids);
    return 0;
}
