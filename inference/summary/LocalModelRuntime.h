#pragma once

#include <QString>
#include <cstddef>
#include <memory>
#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>
#include <stop_token>
#include <string>

namespace pellora {

// What the downloaded-model engine needs of the runtime that runs a model folder: loading it,
// streaming one reply per fresh conversation, and the runtime's memory account. Production is
// CpuLocalModelRuntime; tests put a scripted runtime in its place. Used from the main thread.
class LocalModelRuntime {
public:
    // A loaded model with its tokenizer, opaque to the engine. Dropping the last reference frees it.
    class LoadedModel {
    public:
        virtual ~LoadedModel() = default;
    };

    virtual ~LocalModelRuntime() = default;

    // Loads the folder; sets the runtime's buffer cache limit once the folder holds its two
    // required files. Fails with CancellationError once `stop` is asked to stop (the model is then
    // dropped), and with the runtime's own errors.
    virtual QCoro::Task<std::shared_ptr<LoadedModel>> load(QString folder, std::stop_token stop) = 0;

    // The reply of `model` to one user message in a new conversation under `instructions`, with
    // the engine's fixed generation settings, as UTF-8 pieces that never split a character. Fails
    // with CancellationError once `stop` is asked to stop (looked at between steps) and with the
    // runtime's own errors. Destroying the generator after a piece ends the reading.
    virtual QCoro::AsyncGenerator<std::string> respond(std::shared_ptr<LoadedModel> model, std::string instructions,
                                                       std::string message, std::stop_token stop)
        = 0;

    // The peak of the runtime's memory since the last reset, in bytes.
    virtual void resetPeakMemory() = 0;
    virtual std::size_t peakMemoryBytes() const = 0;
    // Gives the runtime's cached buffers back.
    virtual void clearCache() = 0;
};

}  // namespace pellora
