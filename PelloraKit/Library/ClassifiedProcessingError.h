#pragma once

#include "PelloraKit/Library/BookmarkProcessingFailure.h"

namespace pellora {

// An error of the library's modules that names the class of processing failure it stands for, so
// that BookmarkProcessingFailure::kindOf classifies it without knowing its type.
class ClassifiedProcessingError {
public:
    virtual ~ClassifiedProcessingError() = default;
    // The class of this error, by its own case (and payload) only.
    virtual BookmarkProcessingFailure::Kind processingFailureKind() const = 0;
};

}  // namespace pellora
