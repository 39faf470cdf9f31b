#pragma once

#include "PelloraKit/CompanionRecords/CompanionRecord.h"

#include <QByteArray>

namespace pellora {

// A record with the server's version of it; the tag is opaque to everyone but the transport.
class CompanionVersionedRecord {
public:
    CompanionRecord value;

    CompanionVersionedRecord(CompanionRecord value, std::optional<QByteArray> tag)
        : value(std::move(value)), tag_(std::move(tag))
    {}

    // Absent for a record the server has not stored yet. An empty tag is a tag.
    const std::optional<QByteArray>& tag() const { return tag_; }

    friend bool operator==(const CompanionVersionedRecord&, const CompanionVersionedRecord&) = default;

private:
    std::optional<QByteArray> tag_;
};

}  // namespace pellora
