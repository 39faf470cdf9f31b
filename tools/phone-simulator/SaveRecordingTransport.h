#pragma once

#include "PelloraKit/CompanionRecords/CompanionTransport.h"

#include <vector>

namespace pellora {

// Passes every call to another transport and keeps the records that saves stored, so that a
// caller can tell a command that wrote from one that only refreshed the cache.
class SaveRecordingTransport final : public CompanionTransport {
public:
    explicit SaveRecordingTransport(CompanionTransport& inner) : inner_(&inner) {}

    // Records as stored by the saves since the last clear, in order.
    const std::vector<CompanionRecord>& saved() const { return saved_; }
    void clearSaved() { saved_.clear(); }

    QCoro::Task<QString> accountScope(std::stop_token stop) override;
    QCoro::Task<Records> fetch(QStringList keys, std::stop_token stop) override;
    QCoro::Task<CompanionTransportPage> fetchChanges(std::optional<QByteArray> since, std::stop_token stop) override;
    QCoro::Task<Records> save(Records records, std::stop_token stop) override;
    QCoro::Task<Records> save(Records records, Check check, std::stop_token stop) override;

private:
    void keep(const Records& stored);

    CompanionTransport* inner_;
    std::vector<CompanionRecord> saved_;
};

}  // namespace pellora
