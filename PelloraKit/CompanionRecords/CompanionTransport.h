#pragma once

#include "PelloraKit/CompanionRecords/CompanionTransportPage.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <stop_token>

namespace pellora {

// How the sync service reads and writes companion records. Every operation may fail with
// CompanionTransportFailure, or with CancellationError once `stop` is requested.
class CompanionTransport {
public:
    using Records = std::vector<CompanionVersionedRecord>;
    // Runs immediately before a guarded save writes; its failure stops the save.
    using Check = std::function<QCoro::Task<void>()>;

    virtual ~CompanionTransport() = default;

    // The current account's scope text.
    virtual QCoro::Task<QString> accountScope(std::stop_token stop) = 0;
    // The stored records of these keys; keys without a stored record are left out.
    virtual QCoro::Task<Records> fetch(QStringList keys, std::stop_token stop) = 0;
    virtual QCoro::Task<CompanionTransportPage> fetchChanges(std::optional<QByteArray> since, std::stop_token stop) = 0;
    // 1 to 100 records with distinct keys, all or nothing; a tagged record over that server version,
    // an untagged one as new. Returns the records as now stored, with their new tags.
    virtual QCoro::Task<Records> save(Records records, std::stop_token stop) = 0;
    // The same save after `check` passed. This default runs the check first and, when it fails,
    // saves nothing and passes its error on; a transport may run it later, just before its write.
    virtual QCoro::Task<Records> save(Records records, Check check, std::stop_token stop);
};

}  // namespace pellora
