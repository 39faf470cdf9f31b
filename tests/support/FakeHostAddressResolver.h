#pragma once

#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Completion.h"
#include "platform/network/HostAddressResolving.h"
#include "platform/network/HostResolutionError.h"

#include <functional>
#include <map>
#include <set>
#include <vector>

namespace pellora::test {

inline IpAddress ip(const char* text)
{
    return *IpAddress::parseLiteral(QString::fromLatin1(text));
}

// Answers from a table; a name it does not know fails as the system resolver would. Names in
// `hanging` never answer until the lookup is stopped. `onLookup` runs at the start of each lookup.
class FakeHostAddressResolver final : public HostAddressResolving {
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
            throw HostResolutionError(HostResolutionError::Case::lookupFailed);
        std::vector<IpAddress> answer = found->second;  // QCoro's return_value moves from lvalues
        co_return answer;
    }

    std::map<QString, std::vector<IpAddress>> answers;
    std::set<QString> hanging;
    std::vector<QString> lookups;
    std::function<void(const QString&)> onLookup;
};

}  // namespace pellora::test
