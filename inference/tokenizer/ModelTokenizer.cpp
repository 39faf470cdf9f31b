#include "inference/tokenizer/ModelTokenizer.h"

namespace pellora {

std::vector<std::int32_t> ModelTokenizer::encodeChat(const std::vector<ChatTurn>& turns,
                                                     const nlohmann::ordered_json& extraContext) const
{
    std::vector<ChatMessage> messages;
    messages.reserve(turns.size());
    for (const auto& turn : turns)
        messages.push_back({turn.role, turn.content});
    return tokenizer_->applyChatTemplate(messages, true, extraContext);
}

std::string ModelTokenizer::decode(const std::vector<std::int32_t>& ids) const
{
    // Special tokens (the end of a turn) are control, not reply text.
    return tokenizer_->decode(ids, true);
}

}  // namespace pellora
