/*
 * Forwards each call to the inner transport and, on the way back from either save overload,
 * appends the returned records' values to a list that grows until its owner clears it. Reads and
 * change fetches leave the list alone.
 */
#include "tools/phone-simulator/SaveRecordingTransport.h"

#include "PelloraKit/CompanionRecords/CompanionTransportPage.h"

namespace pellora {

QCoro::Task<QString> SaveRecordingTransport::accountScope(std::stop_token stop)
{
    auto scope = inner_->accountScope(std::move(stop));
    co_return co_await std::move(scope);
}

QCoro::Task<CompanionTransport::Records> SaveRecordingTransport::fetch(QStringList keys, std::stop_token stop)
{
    auto fetching = inner_->fetch(std::move(keys), std::move(stop));
    co_return co_await std::move(fetching);
}

QCoro::Task<CompanionTransportPage> SaveRecordingTransport::fetchChanges(std::optional<QByteArray> since,
                                                                         std::stop_token stop)
{
    auto fetching = inner_->fetchChanges(std::move(since), std::move(stop));
    co_return co_await std::move(fetching);
}

QCoro::Task<CompanionTransport::Records> SaveRecordingTransport::save(Records records, std::stop_token stop)
{
    auto saving = inner_->save(std::move(records), std::move(stop));
    Records stored = co_await std::move(saving);
    // Reached only when the awaited save returns: an exception leaves the list as it was, so a
    // failed save adds no entry.
    keep(stored);
    co_return stored;
}

QCoro::Task<CompanionTransport::Records> SaveRecordingTransport::save(Records records, Check check,
                                                                      std::stop_token stop)
{
    auto saving = inner_->save(std::move(records), std::move(check), std::move(stop));
    Records stored = co_await std::move(saving);
    keep(stored);
    co_return stored;
}

void SaveRecordingTransport::keep(const Records& stored)
{
    // Takes the value without its version wrapper and merges nothing, so a record saved twice
    // since the last clear appears twice.
    for (const CompanionVersionedRecord& record : stored)
        saved_.push_back(record.value);
}

}  // namespace pellora
