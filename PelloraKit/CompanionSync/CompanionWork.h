#pragma once

#include "PelloraKit/CompanionRecords/CompanionClaim.h"
#include "PelloraKit/CompanionRecords/CompanionInput.h"

namespace pellora {

// What a successful claim hands the worker: the claim as stored in the job record, to pass back when
// completing or failing it, and the job's input as it was when claimed.
class CompanionWork {
public:
    CompanionWork(CompanionClaim claim, CompanionInput input) : claim_(std::move(claim)), input_(std::move(input)) {}

    const CompanionClaim& claim() const { return claim_; }
    const CompanionInput& input() const { return input_; }

    friend bool operator==(const CompanionWork&, const CompanionWork&) = default;

private:
    CompanionClaim claim_;
    CompanionInput input_;
};

}  // namespace pellora
