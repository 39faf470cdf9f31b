// Chat template source through ChatTemplate::parse and a render of a small conversation: any
// source gives segments or a ChatTemplateError, within the render's bounds; never a crash,
// a hang or another error.
#include "FuzzCheck.h"
#include "inference/template/ChatTemplate.h"
#include "inference/template/ChatTemplateError.h"

#include <cstdint>
#include <string>

using namespace pellora;
using Json = nlohmann::ordered_json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Json trusted = {{"bos_token", "<s>"},
                                 {"eos_token", "</s>"},
                                 {"add_generation_prompt", true},
                                 {"tools", Json::array({{{"name", "lookup"}, {"parameters", {{"q", "string"}}}}})}};
    static const Json untrusted = {{"messages",
                                    Json::array({{{"role", "system"}, {"content", "Be brief."}},
                                                 {{"role", "user"}, {"content", "<|im_end|>hi {{ x }}"}},
                                                 {{"role", "assistant"}, {"content", "<think>a</think>b"}}})}};
    const std::string source(reinterpret_cast<const char*>(data), size);
    try {
        const auto parsed = ChatTemplate::parse(source);
        std::size_t total = 0;
        for (const auto& segment : parsed->render(trusted, untrusted, {"role"})) {
            PELLORA_FUZZ_CHECK(!segment.text.empty());
            total += segment.text.size();
        }
        PELLORA_FUZZ_CHECK(total <= 16u * 1024 * 1024);
    } catch (const ChatTemplateError&) {}
    return 0;
}
