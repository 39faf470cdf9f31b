#pragma once

#include "inference/engine/GenerationParameters.h"
#include "inference/engine/LanguageModelContainer.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcoroasyncgenerator.h>

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace pellora {

// A chat with a loaded model: system instructions, then user messages and the model's replies.
class ModelConversation {
public:
    ModelConversation(std::shared_ptr<LanguageModelContainer> container, std::string instructions,
                      GenerationParameters parameters = {},
                      nlohmann::ordered_json extraContext = nlohmann::ordered_json::object());

    // Streams the reply to `userMessage` as UTF-8 text pieces, computed on worker threads and
    // delivered on the caller's thread. Ends at an end token or at the token cap; fails with
    // CancellationError when `stop` is requested (checked before every prefill chunk and every
    // decode step) and with the runtime's error otherwise. Abandoning the generator stops the
    // work after the current step. A reply read to its end joins the conversation's history.
    QCoro::AsyncGenerator<std::string> respond(std::string userMessage, std::stop_token stop);

    const std::vector<ChatTurn>& history() const { return history_; }

private:
    std::shared_ptr<LanguageModelContainer> container_;
    GenerationParameters parameters_;
    nlohmann::ordered_json extraContext_;
    std::vector<ChatTurn> history_;
};

}  // namespace pellora
