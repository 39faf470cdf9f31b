#include "inference/systemmodel/CpuLanguageModelBackend.h"

#include "inference/engine/GenerationLoop.h"
#include "inference/engine/GenerationTextStream.h"
#include "inference/engine/LanguageModelContainer.h"
#include "inference/engine/MemoryAccountant.h"
#include "inference/engine/ModelFactory.h"
#include "inference/systemmodel/GenerationSchemaJson.h"
#include "inference/systemmodel/GuidedDecoder.h"
#include "inference/systemmodel/VocabularyIndex.h"
#include "inference/tokenizer/ModelTokenizer.h"
#include "inference/tokenizer/ModelTokenizerLoader.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/RunBlocking.h"
#include "platform/foundation/StartDetached.h"
#include "platform/languagemodel/LanguageModelSession.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <typeinfo>

namespace pellora {

PELLORA_LOGGING_CATEGORY(lcSystemBackend, "CpuLanguageModelBackend")

struct CpuLanguageModelBackend::LoadedModel {
    SystemModelFolderProbe::Signature signature;
    std::shared_ptr<LanguageModelContainer> container;
    std::shared_ptr<const VocabularyIndex> index;
    // Tokens of prompt and answer together: the model's own context, within the cache budgeted.
    std::size_t contextTokens = CpuLanguageModelBackend::contextTokens;
    // The model's steps never overlap, even those of a generation whose reader has gone.
    std::mutex steps;
};

namespace {

using Case = LanguageModelSession::GenerationError::Case;
using Reason = LanguageModelAvailability::UnavailableReason;

std::filesystem::path toPath(const QString& folder)
{
    return std::filesystem::path(QFile::encodeName(folder).toStdString());
}

// One generation's state, shared with its worker steps.
struct Job {
    std::shared_ptr<CpuLanguageModelBackend::LoadedModel> model;
    std::unique_ptr<GuidedJsonGrammar> grammar;
    std::optional<GuidedDecoder> decoder;
    // A free-text answer.
    std::optional<GenerationLoop> loop;
    std::optional<GenerationTextStream> text;
};

struct TextStep {
    std::string piece;
    bool done = false;
};

struct Progress {
    std::size_t wholeLength = 0;
    bool complete = false;
};

// Errors of the runtime become the stand-in's own.
template <typename Fn>
auto guarded(Case failure, Fn fn)
{
    try {
        return fn();
    } catch (const CancellationError&) {
        throw;
    } catch (const LanguageModelSession::GenerationError&) {
        throw;
    } catch (const Error& error) {
        qCWarning(lcSystemBackend).noquote() << "runtime failed:" << error.typeName() << error.caseName();
    } catch (const std::exception& error) {
        qCWarning(lcSystemBackend).noquote() << "runtime failed:" << typeid(error).name();
    }
    throw LanguageModelSession::GenerationError(failure);
}

std::string systemText(const QString& instructions, const GenerationSchema& schema, bool includeSchema)
{
    std::string text = instructions.toStdString();
    if (!includeSchema)
        return text;
    if (!text.empty())
        text += "\n\n";
    return text + "Answer with JSON that follows this JSON Schema:\n" + GenerationSchemaJson::render(schema);
}

}  // namespace

std::optional<std::size_t> CpuLanguageModelBackend::configuredContext(const std::filesystem::path& folder)
{
    const auto config = nlohmann::json::parse(std::ifstream(folder / "config.json"), nullptr, false);
    if (!config.is_object() || !config.contains("max_position_embeddings"))
        return std::nullopt;
    const auto& value = config["max_position_embeddings"];
    if (!value.is_number_integer() || value.get<std::int64_t>() <= 0)
        return std::nullopt;
    return static_cast<std::size_t>(value.get<std::int64_t>());
}

std::vector<ChatTurn> CpuLanguageModelBackend::chatTurns(const LanguageModelRequest& request)
{
    std::vector<ChatTurn> turns;
    std::string system = request.schema
        ? systemText(request.instructions, *request.schema, request.includeSchemaInPrompt)
        : request.instructions.toStdString();
    if (!system.empty())
        turns.push_back({"system", std::move(system)});
    turns.push_back({"user", request.prompt.toStdString()});
    return turns;
}

CpuLanguageModelBackend::Ticket::~Ticket()
{
    if (const auto backend = owner.lock())
        backend->leave(this);
}

QCoro::Task<std::shared_ptr<CpuLanguageModelBackend>> CpuLanguageModelBackend::create(
    FolderSource folder, MonotonicClock& clock, SystemModelFolderProbe::AvailableMemory availableMemory)
{
    auto backend
        = std::make_shared<CpuLanguageModelBackend>(Private{}, std::move(folder), clock, std::move(availableMemory));
    auto refreshing = backend->refresh();
    co_await refreshing;
    co_return backend;
}

CpuLanguageModelBackend::CpuLanguageModelBackend(Private, FolderSource folder, MonotonicClock& clock,
                                                 SystemModelFolderProbe::AvailableMemory availableMemory)
    : folder_(std::move(folder)), clock_(clock), availableMemory_(std::move(availableMemory)),
      context_(std::make_unique<QObject>())
{}

CpuLanguageModelBackend::~CpuLanguageModelBackend()
{
    if (idleRelease_)
        idleRelease_->cancel();
}

LanguageModelAvailability CpuLanguageModelBackend::availability() const
{
    requireMainThread("CpuLanguageModelBackend::availability");
    auto signature = SystemModelFolderProbe::Signature::read(folder_());
    if (!signature.folderExists())
        return LanguageModelAvailability::unavailable(Reason::notEnabled);
    if (judged_ && judged_->signature == signature) {
        if (loadFailed_ && *loadFailed_ == signature)
            return LanguageModelAvailability::unavailable(Reason::deviceNotEligible);
        return judged_->verdict.availability;
    }
    if (!judging_ || !(*judging_ == signature))
        startJudging(std::move(signature));
    return LanguageModelAvailability::unavailable(Reason::modelNotReady);
}

QCoro::Task<void> CpuLanguageModelBackend::refresh()
{
    requireMainThread("CpuLanguageModelBackend::refresh");
    const auto self = shared_from_this();
    startJudging(SystemModelFolderProbe::Signature::read(folder_()));
    const auto done = judgingDone_;
    auto waiting = done->wait();
    co_await std::move(waiting);
}

void CpuLanguageModelBackend::startJudging(SystemModelFolderProbe::Signature signature) const
{
    const auto round = ++judgingRound_;
    judging_ = signature;
    const auto done = std::make_shared<Completion<void>>();
    if (judgingDone_)
        judgingDone_->complete();  // whoever waited for an older round sees the newer one's start
    judgingDone_ = done;
    // A model loaded from this process is given up before another one loads.
    const std::uint64_t reserved = loaded_ ? judged_.value_or(Judged{}).verdict.requiredBytes : 0;
    const std::weak_ptr<const CpuLanguageModelBackend> weak = weak_from_this();
    startDetached(context_.get(), "judging the system model folder",
                  [weak, signature = std::move(signature), round, done, memory = availableMemory_,
                   reserved]() -> QCoro::Task<void> {
                      const auto folder = toPath(signature.folder);
                      auto checking = runBlocking([folder, memory, reserved] {
                          return SystemModelFolderProbe::check(folder, memory, reserved);
                      });
                      SystemModelFolderProbe::Verdict verdict;
                      try {
                          verdict = co_await checking;
                      } catch (const std::exception&) {
                          verdict.availability = LanguageModelAvailability::unavailable(Reason::deviceNotEligible);
                      }
                      if (const auto self = std::const_pointer_cast<CpuLanguageModelBackend>(weak.lock());
                          self && self->judgingRound_ == round) {
                          self->judged_ = Judged{signature, verdict};
                          self->judging_.reset();
                          if (self->loaded_ && !(self->loaded_->signature == signature) && !self->running_)
                              self->release();
                      }
                      done->complete();
                  });
}

std::shared_ptr<CpuLanguageModelBackend::Ticket> CpuLanguageModelBackend::enqueue()
{
    auto ticket = std::make_shared<Ticket>();
    ticket->owner = weak_from_this();
    if (idleRelease_) {
        idleRelease_->cancel();
        idleRelease_.reset();
    }
    if (!running_) {
        running_ = true;
        ticket->granted = true;
        ticket->ready.complete();
    } else {
        queue_.push_back(ticket.get());
    }
    return ticket;
}

void CpuLanguageModelBackend::leave(Ticket* ticket)
{
    if (!ticket->granted) {
        std::erase(queue_, ticket);
        return;
    }
    while (!queue_.empty()) {
        Ticket* next = queue_.front();
        queue_.pop_front();
        next->granted = true;
        next->ready.complete();
        return;
    }
    running_ = false;
    scheduleIdleRelease();
}

void CpuLanguageModelBackend::scheduleIdleRelease()
{
    if (!loaded_)
        return;
    const std::weak_ptr<CpuLanguageModelBackend> weak = weak_from_this();
    MonotonicClock* clock = &clock_;
    idleRelease_ = TaskHandle<void>::start([weak, clock](std::stop_token stop) -> QCoro::Task<void> {
        auto sleeping = clock->sleep(idleRelease, stop);
        co_await sleeping;
        if (const auto self = weak.lock(); self && !self->running_) {
            qCInfo(lcSystemBackend) << "the system model was idle; released";
            self->release();
        }
    });
}

void CpuLanguageModelBackend::release()
{
    loaded_.reset();
    MemoryAccountant::shared().clearCache();
}

QCoro::Task<std::shared_ptr<CpuLanguageModelBackend::LoadedModel>> CpuLanguageModelBackend::loadedModel(
    std::stop_token stop)
{
    auto availability = this->availability();
    // A folder being judged is waited for (a folder that keeps changing, only for a while).
    for (int round = 0; round < 4 && availability.unavailableReason() == Reason::modelNotReady; ++round) {
        const auto done = judgingDone_;
        auto waiting = done->wait(stop);
        co_await std::move(waiting);
        availability = this->availability();
    }
    if (!availability.isAvailable()) {
        if (loaded_)
            release();
        throw LanguageModelSession::GenerationError(Case::assetsUnavailable);
    }
    const SystemModelFolderProbe::Signature signature = judged_->signature;
    if (loaded_ && loaded_->signature == signature)
        co_return loaded_;
    release();
    const QString name = QFileInfo(signature.folder).fileName();
    qCInfo(lcSystemBackend).noquote() << "loading the system model" << name;
    QElapsedTimer loadTime;
    loadTime.start();
    auto loading = runBlocking([signature, stop] {
        auto model = std::make_shared<LoadedModel>();
        model->signature = signature;
        model->container = ModelFactory::loadNow(toPath(signature.folder), ModelTokenizerLoader(), stop);
        if (const auto context = configuredContext(toPath(signature.folder)))
            model->contextTokens = std::min(*context, contextTokens);
        const auto* tokenizer = dynamic_cast<const ModelTokenizer*>(&model->container->tokenizer());
        if (!tokenizer)
            throw std::invalid_argument("not a model folder tokenizer");
        model->index
            = std::make_shared<VocabularyIndex>(tokenizer->tokenizer(), model->container->model().vocabularySize());
        return model;
    });
    std::shared_ptr<LoadedModel> model;
    try {
        model = co_await loading;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        qCWarning(lcSystemBackend).noquote() << "the system model did not load:" << error.what();
        loadFailed_ = signature;
        throw LanguageModelSession::GenerationError(Case::assetsUnavailable);
    }
    qCInfo(lcSystemBackend).noquote() << "the system model" << name << "loaded in" << loadTime.elapsed() << "ms";
    loaded_ = model;
    co_return model;
}

QCoro::AsyncGenerator<QString> CpuLanguageModelBackend::stream(LanguageModelRequest request, std::stop_token stop)
{
    requireMainThread("CpuLanguageModelBackend::stream");
    const auto self = shared_from_this();
    checkCancellation(stop);
    const auto ticket = enqueue();
    if (!ticket->granted) {
        auto waiting = ticket->ready.wait(stop);
        co_await std::move(waiting);
    }
    checkCancellation(stop);
    auto loading = loadedModel(stop);
    auto job = std::make_shared<Job>();
    job->model = co_await loading;

    std::size_t answerTokens = answerTokenCap;
    if (request.options.maximumResponseTokens)
        answerTokens = std::clamp<std::size_t>(
            static_cast<std::size_t>(std::max(*request.options.maximumResponseTokens, 1)), 1, answerTokenCap);
    std::vector<ChatTurn> turns = chatTurns(request);
    const std::optional<GenerationSchema> schema = request.schema;
    auto preparing = runBlocking([job, turns, schema, answerTokens] {
        guarded(Case::assetsUnavailable, [&] {
            const std::lock_guard lock(job->model->steps);
            const LanguageModelContainer& container = *job->model->container;
            std::vector<std::int32_t> tokens = container.tokenizer().encodeChat(turns, {{"enable_thinking", false}});
            if (tokens.size() + answerTokens > job->model->contextTokens)
                throw LanguageModelSession::GenerationError(Case::exceededContextWindowSize);
            if (!schema) {
                GenerationParameters parameters;
                parameters.maxTokens = answerTokens;
                job->loop.emplace(container.model(), std::move(tokens), container.stopTokenIds(), parameters);
                job->text.emplace(container.tokenizer());
                return;
            }
            job->grammar = std::make_unique<GuidedJsonGrammar>(*schema);
            job->decoder.emplace(container.model(), *job->model->index, *job->grammar, std::move(tokens), answerTokens);
        });
    });
    co_await preparing;

    if (!schema) {
        while (!job->loop->prefilled()) {
            checkCancellation(stop);
            auto prefilling = runBlocking([job] {
                guarded(Case::decodingFailure, [&] {
                    const std::lock_guard lock(job->model->steps);
                    job->loop->prefillStep();
                });
            });
            co_await prefilling;
        }
        QString answer;
        for (;;) {
            checkCancellation(stop);
            auto stepping = runBlocking([job] {
                return guarded(Case::decodingFailure, [&] {
                    const std::lock_guard lock(job->model->steps);
                    TextStep step;
                    if (const auto token = job->loop->next())
                        step.piece = job->text->append(*token);
                    if (job->loop->finished()) {
                        step.piece += job->text->finish();
                        step.done = true;
                    }
                    return step;
                });
            });
            const TextStep step = co_await stepping;
            if (!step.piece.empty()) {
                answer += QString::fromStdString(step.piece);
                QString text = answer;
                co_yield text;
            }
            if (step.done)
                break;
        }
        co_return;
    }

    while (!job->decoder->prefilled()) {
        checkCancellation(stop);
        auto prefilling = runBlocking([job] {
            guarded(Case::decodingFailure, [&] {
                const std::lock_guard lock(job->model->steps);
                job->decoder->prefillStep();
            });
        });
        co_await prefilling;
    }
    std::size_t shown = 0;
    for (;;) {
        checkCancellation(stop);
        auto stepping = runBlocking([job] {
            return guarded(Case::decodingFailure, [&] {
                const std::lock_guard lock(job->model->steps);
                job->decoder->step();
                return Progress{job->decoder->wholeCharacterLength(), job->decoder->isComplete()};
            });
        });
        const Progress progress = co_await stepping;
        if (progress.wholeLength > shown) {
            shown = progress.wholeLength;
            QString text = QString::fromUtf8(job->decoder->bytes().data(), static_cast<qsizetype>(shown));
            co_yield text;
        }
        if (progress.complete)
            break;
    }
}

}  // namespace pellora
