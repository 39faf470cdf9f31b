/*
 * Adapts the in-process engine to the runtime interface. Loading wraps the engine's container in
 * an opaque handle, and a reply unwraps that handle and streams the text of a conversation made
 * for it alone, so no history passes from one reply to the next. The memory calls go to an
 * accountant shared by the process, so their effect is not limited to one runtime object.
 */
#include "inference/summary/CpuLocalModelRuntime.h"

#include "inference/engine/MemoryAccountant.h"
#include "inference/engine/ModelConversation.h"
#include "inference/engine/ModelFactory.h"

namespace pellora {

namespace {

struct LoadedContainer final : LocalModelRuntime::LoadedModel {
    explicit LoadedContainer(std::shared_ptr<LanguageModelContainer> container) : container(std::move(container)) {}
    std::shared_ptr<LanguageModelContainer> container;
};

}  // namespace

CpuLocalModelRuntime::CpuLocalModelRuntime(std::shared_ptr<const TextTokenizerLoader> tokenizerLoader)
    : tokenizerLoader_(std::move(tokenizerLoader))
{}

QCoro::Task<std::shared_ptr<LocalModelRuntime::LoadedModel>> CpuLocalModelRuntime::load(QString folder,
                                                                                        std::stop_token stop)
{
    auto loading = ModelFactory::load(std::move(folder), tokenizerLoader_, stop);
    auto container = co_await loading;
    co_return std::make_shared<LoadedContainer>(std::move(container));
}

QCoro::AsyncGenerator<std::string> CpuLocalModelRuntime::respond(std::shared_ptr<LoadedModel> model,
                                                                 std::string instructions, std::string message,
                                                                 std::stop_token stop)
{
    // The cast gives null both for a null model and for one made by another runtime. The generator
    // starts lazily, so the exception reaches the consumer when it awaits the first piece, not at
    // the call.
    const auto loaded = std::dynamic_pointer_cast<LoadedContainer>(model);
    if (!loaded)
        throw std::invalid_argument("not a model of this runtime");
    ModelConversation conversation(loaded->container, std::move(instructions), GenerationParameters{},
                                   {{"enable_thinking", false}});
    auto reply = conversation.respond(std::move(message), stop);
    auto first = reply.begin();
    auto it = co_await first;
    // Pieces are passed on one at a time: the engine's generator is advanced after the consumer
    // asks for more.
    while (it != reply.end()) {
        co_yield *it;
        auto advance = ++it;
        co_await advance;
    }
}

void CpuLocalModelRuntime::resetPeakMemory()
{
    MemoryAccountant::shared().resetPeak();
}

std::size_t CpuLocalModelRuntime::peakMemoryBytes() const
{
    return MemoryAccountant::shared().peakBytes();
}

void CpuLocalModelRuntime::clearCache()
{
    MemoryAccountant::shared().clearCache();
}

}  // namespace pellora
