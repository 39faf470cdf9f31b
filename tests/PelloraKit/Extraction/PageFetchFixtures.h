#pragma once

#include "PelloraKit/Diagnostics/ProcessingDiagnosticsRecording.h"
#include "PelloraKit/Extraction/PageFetchError.h"
#include "support/FakeHostAddressResolver.h"

#include <QCoreApplication>
#include <mutex>
#include <vector>

namespace pellora::test {

// Keeps every event with its context.
class RecordingDiagnostics final : public ProcessingDiagnosticsRecording {
public:
    void record(const ProcessingDiagnosticsEvent& event, const ProcessingDiagnosticsContext& context) override
    {
        std::lock_guard guard(lock);
        events.emplace_back(event, context);
    }
    std::mutex lock;
    std::vector<std::pair<ProcessingDiagnosticsEvent, ProcessingDiagnosticsContext>> events;
};

// Lets cancelled sleeps and lookups finish their frames before the objects they use go away.
inline void drainEvents()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

}  // namespace pellora::test

namespace pellora {
inline void PrintTo(const PageFetchError& error, std::ostream* out)
{
    *out << error.debugDescription().toStdString();
}
}  // namespace pellora
