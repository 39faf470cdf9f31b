#pragma once

#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Completion.h"
#include "platform/languagemodel/LanguageModelBackend.h"
#include "platform/languagemodel/LanguageModelSession.h"

#include <deque>
#include <memory>
#include <stdexcept>
#include <variant>
#include <vector>

namespace pellora::test {

// A system-model backend that answers requests from a queue, in order, and records each request.
// An answer is a text (free text or JSON, given whole in one snapshot), a generation error, any
// other error, or a hold: the request waits (honouring its stop token) until release() and then
// gives the hold's own answer. A request with nothing queued fails the test's expectations with
// std::logic_error. Main thread only.
class ScriptedLanguageModelBackend final : public LanguageModelBackend {
public:
    struct Hold {
        std::shared_ptr<Completion<void>> released = std::make_shared<Completion<void>>();
        QString text;
    };
    using Answer
        = std::variant<QString, LanguageModelSession::GenerationError::Case, std::exception_ptr, std::shared_ptr<Hold>>;

    LanguageModelAvailability availability() const override { return availability_; }

    QCoro::AsyncGenerator<QString> stream(LanguageModelRequest request, std::stop_token stop) override
    {
        requests.push_back(request);
        checkCancellation(stop);
        if (answers.empty())
            throw std::logic_error("the scripted backend has no answer left");
        Answer answer = std::move(answers.front());
        answers.pop_front();
        if (auto* hold = std::get_if<std::shared_ptr<Hold>>(&answer)) {
            const std::shared_ptr<Hold> held = *hold;
            ++waiting;
            try {
                co_await held->released->wait(stop);
            } catch (...) {
                --waiting;
                throw;
            }
            --waiting;
            answer = held->text;
        }
        if (auto* failure = std::get_if<LanguageModelSession::GenerationError::Case>(&answer))
            throw LanguageModelSession::GenerationError(*failure);
        if (auto* error = std::get_if<std::exception_ptr>(&answer))
            std::rethrow_exception(*error);
        checkCancellation(stop);
        QString text = std::get<QString>(answer);
        co_yield text;
    }

    void answer(QString text) { answers.emplace_back(std::move(text)); }
    void fail(LanguageModelSession::GenerationError::Case failure) { answers.emplace_back(failure); }
    void fail(std::exception_ptr error) { answers.emplace_back(std::move(error)); }
    // Queues a hold whose answer is `text`; release it with hold->released->complete().
    std::shared_ptr<Hold> hold(QString text)
    {
        auto held = std::make_shared<Hold>();
        held->text = std::move(text);
        answers.emplace_back(held);
        return held;
    }

    LanguageModelAvailability availability_ = LanguageModelAvailability::available();
    std::deque<Answer> answers;
    std::vector<LanguageModelRequest> requests;
    // Requests now waiting on a hold.
    int waiting = 0;
};

// Installs a backend as the default model's for the life of the guard.
class InstalledDefaultBackend {
public:
    explicit InstalledDefaultBackend(std::shared_ptr<LanguageModelBackend> backend)
    {
        SystemLanguageModel::installDefaultBackend(std::move(backend));
    }
    ~InstalledDefaultBackend() { SystemLanguageModel::installDefaultBackend(nullptr); }
    InstalledDefaultBackend(const InstalledDefaultBackend&) = delete;
    InstalledDefaultBackend& operator=(const InstalledDefaultBackend&) = delete;
};

}  // namespace pellora::test
