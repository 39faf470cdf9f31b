#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pellora {

// One message of a conversation as the chat template sees it ("system", "user", "assistant").
struct ChatTurn {
    std::string role;
    std::string content;
};

// What the runtime needs of a tokenizer. Implementations must be usable from a worker thread.
class TextTokenizer {
public:
    virtual ~TextTokenizer() = default;
    // Ids of the conversation through the model's chat template, ending with the assistant
    // prompt. Special tokens are recognised only in the template's own text, never in message
    // content, so a message cannot forge a turn. `extraContext` holds additional template
    // variables ("enable_thinking", ...).
    virtual std::vector<std::int32_t> encodeChat(const std::vector<ChatTurn>& turns,
                                                 const nlohmann::ordered_json& extraContext) const = 0;
    // UTF-8 text of the ids; a sequence cut inside a character may end in U+FFFD or raw bytes.
    virtual std::string decode(const std::vector<std::int32_t>& ids) const = 0;
    // Ids that end a reply.
    virtual std::vector<std::int32_t> eosTokenIds() const = 0;
};

// Builds the tokenizer of a model folder. Blocking; throws on failure.
class TextTokenizerLoader {
public:
    virtual ~TextTokenizerLoader() = default;
    virtual std::shared_ptr<TextTokenizer> load(const std::filesystem::path& folder) const = 0;
};

}  // namespace pellora
