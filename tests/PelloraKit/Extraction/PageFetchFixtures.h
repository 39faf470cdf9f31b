#pragma once

#include "PelloraKit/Diagnostics/ProcessingDiagnosticsRecording.h"
#include "PelloraKit/Extraction/PageAddressResolving.h"
#include "PelloraKit/Extraction/PageFetchError.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Completion.h"

#include <QCoreApplication>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace pellora::test {

inline IpAddress ip(const char* text)
{
    return *IpAddress::parseLiteral(QString::fromLatin1(text));
}

// Answers from a table; a name it does not know fails as the system resolver would. Names in
// `hanging` never answer until the lookup is stopped. `onLookup` runs at the start of each lookup.
class FakeAddressResolver final : public PageAddressResolving {
public:
    QCoro::Task<std::vector<IpAddress>> resolve(QString hostname, std::stop_token stop) override
    {
        lookups.push_back(hostname);
        if (onLookup)
            onLookup(hostname);
        if (hanging.contains(hostname)) {
            Completion<void> never;
            co_await never.wait(stop);
        }
        checkCancellation(stop);
        const auto found = answers.find(hostname);
        if (found == answers.end())
            throw PageFetchError(PageFetchError::Case::dnsResolutionFailed);
        std::vector<IpAddress> answer = found->second;  // QCoro's return_value moves from lvalues
        co_return answer;
    }

    std::map<QString, std::vector<IpAddress>> answers;
    std::set<QString> hanging;
    std::vector<QString> lookups;
    std::function<void(const QString&)> onLookup;
};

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
