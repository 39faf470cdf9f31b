/*
 * Resolves host names with the blocking getaddrinfo on a private thread pool and hands the
 * addresses to the awaiting coroutine. A call checks its stop token, queues the lookup and then
 * waits in a way that cancellation can end while the lookup runs on.
 */
#include "platform/network/SystemHostAddressResolver.h"

#include "platform/foundation/Cancellation.h"
#include "platform/foundation/RunBlocking.h"
#include "platform/network/HostResolutionError.h"

#include <QThreadPool>
#include <netdb.h>
#include <string>

namespace pellora {

namespace {

QThreadPool& lookupPool()
{
    // Lookups that hang hold a thread each; a few are plenty, later ones queue and time out.
    static QThreadPool* const pool = [] {
        // Never deleted: the QThreadPool destructor waits for its running threads, so a hung
        // lookup could hold up the program's exit.
        auto* created = new QThreadPool();
        created->setMaxThreadCount(4);
        return created;
    }();
    return *pool;
}

std::vector<IpAddress> lookUp(const std::string& host)
{
    addrinfo* answers = nullptr;
    // Without hints the system may list an address once per socket type, which is one source of
    // duplicates in the result.
    const int status = getaddrinfo(host.c_str(), nullptr, nullptr, &answers);
    if (status != 0 || !answers) {
        if (answers)
            freeaddrinfo(answers);
        throw HostResolutionError(HostResolutionError::Case::lookupFailed);
    }
    std::vector<IpAddress> addresses;
    for (const addrinfo* answer = answers; answer; answer = answer->ai_next) {
        // Entries of other families are skipped, so a successful lookup can still give an empty
        // list, which areAllPublic refuses.
        if (auto address = IpAddress::fromSocketAddress(answer->ai_addr, answer->ai_addrlen))
            addresses.push_back(*address);
    }
    freeaddrinfo(answers);
    return addresses;
}

}  // namespace

QCoro::Task<std::vector<IpAddress>> SystemHostAddressResolver::resolve(QString hostname, std::stop_token stop)
{
    checkCancellation(stop);
    auto lookup = runBlocking([host = hostname.toStdString()] { return lookUp(host); }, {}, &lookupPool());
    auto resolving = withCancellation(std::move(lookup), std::move(stop));
    co_return co_await std::move(resolving);
}

}  // namespace pellora
