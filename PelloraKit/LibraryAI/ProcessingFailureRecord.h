#pragma once

#include "PelloraKit/Library/BookmarkProcessingFailure.h"
#include "platform/foundation/ExceptionMatch.h"
#include "platform/foundation/Uuid.h"

#include <exception>

namespace pellora {

// The failure record of any thrown error; one that is no std::exception classifies as unknown.
inline BookmarkProcessingFailure processingFailureOf(const std::exception_ptr& error,
                                                     BookmarkProcessingFailure::Phase phase, bool isUpdate,
                                                     Date occurredAt)
{
    if (const auto* failure = as<std::exception>(error))
        return BookmarkProcessingFailure::fromError(*failure, phase, isUpdate, occurredAt);
    return {Uuid::random(), BookmarkProcessingFailure::Kind::unknown, phase, occurredAt, isUpdate};
}

}  // namespace pellora
