/*
 * Produces a chat reply piece by piece, with the model work on worker threads and the coroutine in
 * charge of the order. A reply first encodes the history plus the new message, then prefills the
 * prompt in chunks, then decodes one token per step. Steps are awaited one after another, so the
 * shared state is not used by two workers at once. The history changes only after the last step.
 */
#include "inference/engine/ModelConversation.h"

#include "inference/engine/GenerationError.h"
#include "inference/engine/GenerationLoop.h"
#include "inference/engine/GenerationTextStream.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/RunBlocking.h"

namespace pellora {

namespace {

// Everything one reply's steps share. Worker steps hold it through a shared pointer, so an
// abandoned reply cannot leave a worker with dangling state.
struct ReplyState {
    std::shared_ptr<LanguageModelContainer> container;
    std::optional<GenerationLoop> loop;
    std::optional<GenerationTextStream> text;
};

// The last step can carry text as well as `done`, so the piece is delivered before `done` is
// looked at.
struct Step {
    std::string piece;
    bool done = false;
};

}  // namespace

ModelConversation::ModelConversation(std::shared_ptr<LanguageModelContainer> container, std::string instructions,
                                     GenerationParameters parameters, nlohmann::ordered_json extraContext)
    : container_(std::move(container)), parameters_(parameters), extraContext_(std::move(extraContext))
{
    // Without instructions the history starts empty rather than with a blank system turn.
    if (!instructions.empty())
        history_.push_back({"system", std::move(instructions)});
}

QCoro::AsyncGenerator<std::string> ModelConversation::respond(std::string userMessage, std::stop_token stop)
{
    checkCancellation(stop);
    // Works on a copy: a reply that fails, is cancelled or is abandoned leaves history_ as it was,
    // without an unanswered user turn.
    auto turns = history_;
    turns.push_back({"user", userMessage});
    auto state = std::make_shared<ReplyState>();
    state->container = container_;
    // Local copies let the worker's lambda capture values instead of `this`.
    const auto parameters = parameters_;
    const auto extraContext = extraContext_;

    // Every task is named before it is awaited (RunBlocking.h says why).
    auto preparing = runBlocking([state, turns, parameters, extraContext] {
        const auto& tokenizer = state->container->tokenizer();
        std::vector<std::int32_t> prompt;
        try {
            prompt = tokenizer.encodeChat(turns, extraContext);
        } catch (const Error&) {
            // The program's own errors keep their type; other exceptions become tokenizerFailed.
            throw;
        } catch (const std::exception& error) {
            throw GenerationError(GenerationError::Case::tokenizerFailed, QString::fromUtf8(error.what()));
        }
        state->loop.emplace(state->container->model(), std::move(prompt), state->container->stopTokenIds(), parameters);
        state->text.emplace(tokenizer);
    });
    co_await std::move(preparing);

    while (!state->loop->prefilled()) {
        checkCancellation(stop);
        auto prefilling = runBlocking([state] { state->loop->prefillStep(); });
        co_await std::move(prefilling);
    }

    std::string reply;
    for (;;) {
        checkCancellation(stop);
        auto stepping = runBlocking([state] {
            Step s;
            if (auto token = state->loop->next())
                s.piece = state->text->append(*token);
            else
                s.done = true;
            // Asking finished() right after the token ends the reply in this step, and finish()
            // adds the remaining text to the same piece.
            if (s.done || state->loop->finished()) {
                s.piece += state->text->finish();
                s.done = true;
            }
            return s;
        });
        Step step = co_await std::move(stepping);
        // A token may give no text yet; such a step yields nothing.
        if (!step.piece.empty()) {
            reply += step.piece;
            co_yield step.piece;
        }
        if (step.done)
            break;
    }
    // Reached only when the caller advances past the last piece. Both turns are added together, so
    // questions and answers stay paired.
    history_.push_back({"user", std::move(userMessage)});
    history_.push_back({"assistant", std::move(reply)});
}

}  // namespace pellora
