#pragma once

#include "inference/template/ChatTemplate.h"
#include "inference/template/TextSegment.h"
#include "inference/tokenizer/BpeModel.h"
#include "inference/tokenizer/TokenizerDecoder.h"
#include "inference/tokenizer/TokenizerNormalizer.h"
#include "inference/tokenizer/TokenizerPreTokenizer.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora {

// The tokenizer of a model folder, built from "tokenizer.json" (required), "tokenizer_config.json",
// "chat_template.jinja" (when present, the chat template in place of the configuration's),
// "generation_config.json" and "config.json". Immutable after loading and safe to share between
// threads.
//
// Added and special tokens are recognised only in trusted text: the chat template's own text, or
// text the caller explicitly marks trusted. Message content is always encoded as plain text, so
// an article holding "<|im_start|>" cannot forge a turn.
struct TokenizerEncodeOptions {
    // Apply the post-processor (a BOS token, for the families that add one).
    bool addSpecialTokens = false;
    // Match added and special tokens in the text. Only for text that is not outside input.
    bool recogniseAddedTokens = false;
};

class Tokenizer {
public:
    // The largest "tokenizer_config.json" and "chat_template.jinja" read: real ones hold templates
    // under 16 KB. A larger file is refused as invalidFile before it is read.
    static constexpr std::size_t maximumConfigBytes = std::size_t(1) << 20;

    // Throws TokenizerError (missing or malformed files, unsupported components, a chat
    // template that does not parse).
    static std::shared_ptr<const Tokenizer> load(const std::filesystem::path& folder);

    using EncodeOptions = TokenizerEncodeOptions;
    std::vector<std::int32_t> encode(std::string_view text, EncodeOptions options = {}) const;
    // Segments are joined; added tokens are matched only where they lie wholly in trusted segments.
    std::vector<std::int32_t> encode(const std::vector<TextSegment>& segments, bool addSpecialTokens = false) const;

    // UTF-8 text; an unfinished or invalid byte sequence becomes U+FFFD.
    std::string decode(const std::vector<std::int32_t>& ids, bool skipSpecialTokens = false) const;
    // The raw bytes of ids [begin, end); may end inside a character.
    std::string decodeBytes(const std::int32_t* begin, const std::int32_t* end, bool skipSpecialTokens = false) const;

    std::optional<std::int32_t> tokenToId(std::string_view token) const;
    std::optional<std::string> idToToken(std::int32_t id) const;
    bool isSpecial(std::int32_t id) const;
    std::size_t vocabularySize() const;

    const std::optional<std::string>& bosToken() const { return bosToken_; }
    const std::optional<std::string>& eosToken() const { return eosToken_; }
    const std::optional<std::string>& unknownToken() const { return unknownToken_; }
    std::optional<std::int32_t> bosTokenId() const;
    std::optional<std::int32_t> unknownTokenId() const;
    // Ids that end a reply: generation_config.json, then config.json, then the EOS token.
    const std::vector<std::int32_t>& eosTokenIds() const { return eosTokenIds_; }

    bool hasChatTemplate() const { return chatTemplate_ != nullptr; }
    // The conversation through the chat template, as segments marked trusted (template text
    // and roles) or not (message content). `messages` is an array of objects with "role" and
    // "content" (other members are passed through, untrusted); roles must be the caller's own
    // ("system", "user", "assistant"). `extraContext` adds template variables, e.g.
    // {"enable_thinking": false}. Throws ChatTemplateError.
    std::vector<TextSegment> renderChat(const nlohmann::ordered_json& messages, bool addGenerationPrompt,
                                        const nlohmann::ordered_json& extraContext
                                        = nlohmann::ordered_json::object()) const;
    std::vector<TextSegment> renderChat(const std::vector<ChatMessage>& messages, bool addGenerationPrompt,
                                        const nlohmann::ordered_json& extraContext
                                        = nlohmann::ordered_json::object()) const;
    // renderChat, then encode without the post-processor (the template writes its own BOS).
    std::vector<std::int32_t> applyChatTemplate(const std::vector<ChatMessage>& messages, bool addGenerationPrompt,
                                                const nlohmann::ordered_json& extraContext
                                                = nlohmann::ordered_json::object()) const;

    Tokenizer(Tokenizer&&) noexcept = default;

private:
    struct AddedToken {
        std::string content;
        std::int32_t id;
        bool special, lstrip, rstrip, singleWord;
    };
    struct Match {
        std::size_t begin, end;
        std::int32_t id;
    };

    Tokenizer(BpeModel model) : model_(std::move(model)) {}
    static std::shared_ptr<const Tokenizer> loadFolder(const std::filesystem::path& folder);
    void loadTokenizerJson(const nlohmann::json& json);
    void loadConfig(const nlohmann::json& config);
    std::vector<Match> findAddedTokens(std::string_view text, const std::vector<bool>& trusted) const;
    std::vector<std::int32_t> encodeText(std::string_view text, const std::vector<bool>* trusted,
                                         bool addSpecialTokens) const;
    void encodeStretch(std::string_view stretch, bool atStart, std::vector<std::int32_t>& out) const;

    BpeModel model_;
    TokenizerNormalizer normalizer_;
    TokenizerPreTokenizer preTokenizer_;
    TokenizerDecoder decoder_;
    std::vector<AddedToken> addedTokens_;                         // longest first
    std::array<std::vector<std::size_t>, 256> addedByFirstByte_;  // indexes into addedTokens_, longest first
    std::unordered_map<std::int32_t, std::size_t> addedById_;
    std::vector<std::int32_t> prefixIds_, suffixIds_;  // post-processor around the text
    std::optional<std::string> bosToken_, eosToken_, unknownToken_, padToken_;
    std::vector<std::int32_t> eosTokenIds_;
    std::shared_ptr<const ChatTemplate> chatTemplate_;
};

}  // namespace pellora
