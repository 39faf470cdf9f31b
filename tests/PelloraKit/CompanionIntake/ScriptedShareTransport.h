#pragma once

#include "PelloraShareCore/ShareTransport/ShareCompanionTransport.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionTransportFailure.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Completion.h"
#include "tests/support/ScriptedFailures.h"

#include <deque>
#include <functional>
#include <vector>

namespace pellora::test {

// A share-intake zone for the Mac's side: the change feed is a script of pages, each handed out
// once; every operation may be failed in turn by a scripted error; hooks run inside operations so
// a test can change the world while one is in flight.
class ScriptedShareTransport final : public ShareCompanionTransport {
public:
    enum class Operation { accountScope, fetchChanges, retire, publishCapability };

    QString scope = QStringLiteral("_scope");
    std::deque<ShareCompanionChangePage> pages;  // an empty page once the script is used up
    std::vector<std::optional<QByteArray>> fetchTokens;
    std::vector<ShareCompanionTerminal> retired;
    std::vector<ShareCompanionCapability> published;
    std::vector<QUuid> submitted;
    int scopeQueries = 0;
    // Awaited by the next fetch before it answers, when set (then cleared).
    Completion<void>* holdNextFetch = nullptr;
    // Runs after a fetch took its page, before it answers (n-th fetch, from 0).
    std::function<void(int)> duringFetch;
    // Runs when retire is called, before it fails or records.
    std::function<void(const ShareCompanionTerminal&)> duringRetire;

    void fail(Operation operation, std::exception_ptr error) { failures_.add(operation, std::move(error)); }
    void fail(Operation operation, ShareCompanionTransportFailure::Case failure)
    {
        fail(operation, std::make_exception_ptr(ShareCompanionTransportFailure(failure)));
    }

    QCoro::Task<QString> accountScope(std::stop_token stop) override
    {
        checkCancellation(stop);
        ++scopeQueries;
        failIfScripted(Operation::accountScope);
        co_return QString(scope);
    }
    QCoro::Task<ShareCompanionSubmission> submit(ShareCompanionIntake intake, Authorization authorization,
                                                 std::stop_token stop) override
    {
        checkCancellation(stop);
        if (!authorization())
            throw ShareCompanionTransportFailure(ShareCompanionTransportFailure::Case::notAuthorized);
        submitted.push_back(intake.id());
        co_return ShareCompanionSubmission::accepted();
    }
    QCoro::Task<ShareCompanionChangePage> fetchChanges(std::optional<QByteArray> since, std::stop_token stop) override
    {
        checkCancellation(stop);
        const int index = int(fetchTokens.size());
        fetchTokens.push_back(since);
        if (Completion<void>* hold = std::exchange(holdNextFetch, nullptr)) {
            auto waiting = hold->wait(stop);
            co_await std::move(waiting);
        }
        failIfScripted(Operation::fetchChanges);
        ShareCompanionChangePage page;
        if (!pages.empty()) {
            page = std::move(pages.front());
            pages.pop_front();
        } else {
            page.token = since;
        }
        if (duringFetch)
            duringFetch(index);
        co_return page;
    }
    QCoro::Task<void> retire(ShareCompanionTerminal terminal, std::stop_token stop) override
    {
        checkCancellation(stop);
        if (duringRetire)
            duringRetire(terminal);
        failIfScripted(Operation::retire);
        retired.push_back(terminal);
        co_return;
    }
    QCoro::Task<void> publishCapability(ShareCompanionCapability capability, std::stop_token stop) override
    {
        checkCancellation(stop);
        failIfScripted(Operation::publishCapability);
        published.push_back(capability);
        co_return;
    }
    QCoro::Task<std::optional<ShareCompanionCapability>> capability(QUuid, std::stop_token) override
    {
        co_return std::nullopt;
    }

private:
    void failIfScripted(Operation operation) { failures_.throwNext(operation); }

    ScriptedFailures<Operation> failures_;
};

}  // namespace pellora::test
