#pragma once

#include "PelloraShareCore/ShareTransport/ShareCompanionTransport.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionTransportFailure.h"
#include "platform/foundation/Cancellation.h"

#include <deque>
#include <functional>
#include <vector>

namespace pellora::test {

// A scripted share-intake transport: `scope` answers accountScope, each submit asks the go-ahead
// as the real one does (before and, unless `answers` says otherwise, at the write) and answers the
// next scripted outcome (accepted when none is scripted).
class FakeShareCompanionTransport final : public ShareCompanionTransport {
public:
    QString scope = QStringLiteral("acct");
    std::vector<QUuid> submitted;
    std::deque<std::function<ShareCompanionSubmission(const ShareCompanionIntake&)>> answers;
    // Runs while a submission "writes", between the two go-ahead questions.
    std::function<void(const ShareCompanionIntake&)> duringWrite;
    int scopeQueries = 0;

    QCoro::Task<QString> accountScope(std::stop_token stop) override
    {
        checkCancellation(stop);
        ++scopeQueries;
        co_return QString(scope);
    }
    QCoro::Task<ShareCompanionSubmission> submit(ShareCompanionIntake intake, Authorization authorization,
                                                 std::stop_token stop) override
    {
        checkCancellation(stop);
        submitted.push_back(intake.id());
        if (!authorization())
            throw ShareCompanionTransportFailure(ShareCompanionTransportFailure::Case::notAuthorized);
        if (duringWrite)
            duringWrite(intake);
        if (answers.empty())
            co_return ShareCompanionSubmission::accepted();
        auto answer = std::move(answers.front());
        answers.pop_front();
        co_return answer(intake);
    }
    QCoro::Task<ShareCompanionChangePage> fetchChanges(std::optional<QByteArray>, std::stop_token) override
    {
        co_return ShareCompanionChangePage{};
    }
    QCoro::Task<void> retire(ShareCompanionTerminal, std::stop_token) override { co_return; }
    QCoro::Task<void> publishCapability(ShareCompanionCapability, std::stop_token) override { co_return; }
    QCoro::Task<std::optional<ShareCompanionCapability>> capability(QUuid, std::stop_token) override
    {
        co_return std::nullopt;
    }
};

}  // namespace pellora::test
