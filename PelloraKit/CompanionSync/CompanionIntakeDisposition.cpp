/*
 * Holds one outcome of a share intake; sourceFailed() goes through the private constructor, which
 * takes the head, because the public one asserts against that case.
 */
#include "PelloraKit/CompanionSync/CompanionIntakeDisposition.h"

#include <cassert>

namespace pellora {

CompanionIntakeDisposition::CompanionIntakeDisposition(Case value) : case_(value)
{
    assert(value != Case::sourceFailed);
}

CompanionIntakeDisposition::CompanionIntakeDisposition(Case value, std::optional<CompanionHead> head)
    : case_(value), head_(std::move(head))
{}

CompanionIntakeDisposition CompanionIntakeDisposition::sourceFailed(CompanionHead head)
{
    return CompanionIntakeDisposition(Case::sourceFailed, std::move(head));
}

}  // namespace pellora
