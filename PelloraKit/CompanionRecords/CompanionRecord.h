#pragma once

#include "PelloraKit/CompanionRecords/CompanionControl.h"
#include "PelloraKit/CompanionRecords/CompanionHead.h"
#include "PelloraKit/CompanionRecords/CompanionJob.h"
#include "PelloraKit/CompanionRecords/CompanionResult.h"
#include "PelloraKit/CompanionRecords/CompanionStatus.h"

#include "platform/foundation/RawValue.h"

#include <variant>

namespace pellora {

// One record of the companion zone: one of five kinds, each with its payload.
class CompanionRecord {
public:
    enum class Kind { control, head, job, result, status };
    // The JSON case names, also the prefixes of record keys.
    friend constexpr std::array<RawName<Kind>, 5> rawNames(Kind)
    {
        return {{{Kind::control, "control"},
                 {Kind::head, "head"},
                 {Kind::job, "job"},
                 {Kind::result, "result"},
                 {Kind::status, "status"}}};
    }

    CompanionRecord(CompanionControl control) : payload_(std::move(control)) {}
    CompanionRecord(CompanionHead head) : payload_(std::move(head)) {}
    CompanionRecord(CompanionJob job) : payload_(std::move(job)) {}
    CompanionRecord(CompanionResult result) : payload_(std::move(result)) {}
    CompanionRecord(CompanionStatus status) : payload_(std::move(status)) {}

    Kind kind() const { return Kind(payload_.index()); }
    // The payload when the record is of that kind, else null.
    template <typename T>
    const T* as() const
    {
        return std::get_if<T>(&payload_);
    }
    template <typename T>
    T* as()
    {
        return std::get_if<T>(&payload_);
    }

    // "control", or the kind's prefix and the payload's key identifier in upper-case text.
    QString recordKey() const;

    // The payload keeps the rules of its stored record kind (ownership is the codec's to check).
    bool isValidStoredRecord() const
    {
        return std::visit([](const auto& payload) { return payload.isValidStoredRecord(); }, payload_);
    }

    // {"<kind>":{"_0":<payload>}}
    JsonValue toJson() const;
    // Exactly one of the five kind keys must be present (others are ignored); its object must hold "_0".
    static CompanionRecord fromJson(const JsonReader& in);

    friend bool operator==(const CompanionRecord&, const CompanionRecord&) = default;

private:
    std::variant<CompanionControl, CompanionHead, CompanionJob, CompanionResult, CompanionStatus> payload_;
};

}  // namespace pellora
