#pragma once

#include "platform/foundation/RawValue.h"

#include <array>

namespace pellora {

// Where the worker's work on a job failed, in the order a run passes them. The raw texts are the
// names diagnostics spell the stages with.
enum class CompanionWorkerStage {
    claim,          // claiming the job, or the check right after the claim
    preparation,    // building the summary request
    generation,     // the engine, or the check right after it
    validation,     // the summary did not make a valid result
    upload,         // completing the job
    failureUpload,  // failing or requeueing the job
};

constexpr std::array<RawName<CompanionWorkerStage>, 6> rawNames(CompanionWorkerStage)
{
    return {{{CompanionWorkerStage::claim, "claim"},
             {CompanionWorkerStage::preparation, "preparation"},
             {CompanionWorkerStage::generation, "generation"},
             {CompanionWorkerStage::validation, "validation"},
             {CompanionWorkerStage::upload, "upload"},
             {CompanionWorkerStage::failureUpload, "failureUpload"}}};
}

}  // namespace pellora
