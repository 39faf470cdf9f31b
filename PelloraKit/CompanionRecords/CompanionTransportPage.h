/*
 * Carries one batch of changed records and deleted keys, with the token and more-coming flag that
 * came with it, read-only through its accessors.
 */
#pragma once

#include "PelloraKit/CompanionRecords/CompanionVersionedRecord.h"

#include <vector>

namespace pellora {

// One page of companion-zone changes since a change token.
class CompanionTransportPage {
public:
    // Taken by value and moved into place, so a caller that passes temporaries avoids copying the
    // lists.
    CompanionTransportPage(std::vector<CompanionVersionedRecord> records, QStringList deletedKeys,
                           std::optional<QByteArray> token, bool moreComing)
        : records_(std::move(records)), deletedKeys_(std::move(deletedKeys)), token_(std::move(token)),
          moreComing_(moreComing)
    {}

    // The reference accessors point into the page, so it must outlive their use.
    const std::vector<CompanionVersionedRecord>& records() const { return records_; }
    const QStringList& deletedKeys() const { return deletedKeys_; }
    const std::optional<QByteArray>& token() const { return token_; }
    bool moreComing() const { return moreComing_; }

private:
    std::vector<CompanionVersionedRecord> records_;
    QStringList deletedKeys_;
    std::optional<QByteArray> token_;
    bool moreComing_;
};

}  // namespace pellora
