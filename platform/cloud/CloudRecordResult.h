#pragma once

#include "platform/cloud/CloudError.h"
#include "platform/cloud/CloudRecord.h"

#include <variant>

namespace pellora {

// The outcome for one record id: the record, or that record's own error.
struct CloudRecordResult {
    CloudRecordID recordID;
    std::variant<CloudRecord, CloudError> outcome;

    bool succeeded() const { return std::holds_alternative<CloudRecord>(outcome); }
    const CloudRecord* record() const { return std::get_if<CloudRecord>(&outcome); }
    const CloudError* error() const { return std::get_if<CloudError>(&outcome); }
};

}  // namespace pellora
