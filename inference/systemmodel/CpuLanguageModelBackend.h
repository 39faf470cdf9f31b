#pragma once

#include "inference/engine/GenerationParameters.h"
#include "inference/systemmodel/SystemModelFolderProbe.h"
#include "inference/tokenizer/TextTokenizer.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/MonotonicClock.h"
#include "platform/foundation/TaskHandle.h"
#include "platform/languagemodel/LanguageModelBackend.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace pellora {

// The system language model on the CPU runtime: the model folder of a setting, judged without
// loading weights (SystemModelFolderProbe), loaded on first use, released after an idle time, and
// answering with schema-guided greedy decoding, so that every answer is JSON of its schema by
// construction.
//
// Availability is read without blocking: a few stat calls tell whether the folder is the one last
// judged; a changed folder is judged again on a worker thread and reads as modelNotReady
// meanwhile. A model that then fails to load ends that generation with assetsUnavailable and
// reads as deviceNotEligible until its folder changes.
//
// One model serves every session. Generations run one at a time, in the order asked; each step
// runs on a worker thread, and the stop token is looked at before every prompt chunk and every
// decode step. The schema shown to the model (includeSchemaInPrompt) follows the instructions
// in the chat template's system text, as GenerationSchemaJson renders it. A request without a
// schema is answered in free text, up to an end token or the token cap. Every model (use case,
// guardrails) runs the same folder. Sampling options are not used: decoding is always greedy.
// Failures are CancellationError and LanguageModelSession::GenerationError:
// exceededContextWindowSize when the prompt leaves no room for the answer in the context,
// assetsUnavailable when no usable model is there, decodingFailure when a guided answer reaches
// its token cap before the value is whole.
//
// Created and used on the main thread, owned by a std::shared_ptr; a running generation keeps it
// alive. The clock must outlive it.
class CpuLanguageModelBackend final : public LanguageModelBackend,
                                      public std::enable_shared_from_this<CpuLanguageModelBackend> {
    struct Private {};

public:
    // The model folder now (the setting's value); called on the main thread.
    using FolderSource = std::function<QString()>;

    // Tokens of prompt and answer together at most (fewer when the model's
    // "max_position_embeddings" says so).
    static constexpr std::size_t contextTokens = SystemModelFolderProbe::contextTokens;
    // Answer tokens at most (fewer when the options ask for fewer).
    static constexpr std::size_t answerTokenCap = GenerationParameters::tokenCap;
    static constexpr std::chrono::seconds idleRelease{300};

    // Completes once the configured folder has been judged, so that the first availability read
    // gives the verdict. `availableMemory` is called on worker threads.
    static QCoro::Task<std::shared_ptr<CpuLanguageModelBackend>> create(
        FolderSource folder, MonotonicClock& clock,
        SystemModelFolderProbe::AvailableMemory availableMemory = &SystemModelFolderProbe::systemAvailableMemory);
    CpuLanguageModelBackend(Private, FolderSource folder, MonotonicClock& clock,
                            SystemModelFolderProbe::AvailableMemory availableMemory);
    ~CpuLanguageModelBackend() override;

    LanguageModelAvailability availability() const override;
    QCoro::AsyncGenerator<QString> stream(LanguageModelRequest request, std::stop_token stop) override;

    // The conversation a request becomes: a system turn (the instructions, plus the schema when
    // the request shows it to the model) unless that is empty, then the prompt.
    static std::vector<ChatTurn> chatTurns(const LanguageModelRequest& request);

    // "max_position_embeddings" of the folder's "config.json" when it is a positive integer;
    // nothing for a file that is missing, not JSON or without one.
    static std::optional<std::size_t> configuredContext(const std::filesystem::path& folder);

    // Judges the configured folder again now, changed or not, and awaits the verdict.
    QCoro::Task<void> refresh();
    bool isModelLoaded() const { return loaded_ != nullptr; }

    struct LoadedModel;

private:
    struct Judged {
        SystemModelFolderProbe::Signature signature;
        SystemModelFolderProbe::Verdict verdict;
    };
    // A place in the queue of generations; leaving it (however the generation ends) lets the
    // next one run.
    struct Ticket {
        std::weak_ptr<CpuLanguageModelBackend> owner;
        Completion<void> ready;
        bool granted = false;
        ~Ticket();
    };

    void startJudging(SystemModelFolderProbe::Signature signature) const;
    std::shared_ptr<Ticket> enqueue();
    void leave(Ticket* ticket);
    QCoro::Task<std::shared_ptr<LoadedModel>> loadedModel(std::stop_token stop);
    void release();
    void scheduleIdleRelease();

    FolderSource folder_;
    MonotonicClock& clock_;
    SystemModelFolderProbe::AvailableMemory availableMemory_;
    std::unique_ptr<QObject> context_;
    mutable std::optional<Judged> judged_;
    mutable std::optional<SystemModelFolderProbe::Signature> judging_;
    mutable std::shared_ptr<Completion<void>> judgingDone_;
    mutable std::uint64_t judgingRound_ = 0;
    // The folder whose model failed to load.
    std::optional<SystemModelFolderProbe::Signature> loadFailed_;
    std::shared_ptr<LoadedModel> loaded_;
    bool running_ = false;
    std::deque<Ticket*> queue_;
    std::optional<TaskHandle<void>> idleRelease_;
};

}  // namespace pellora
