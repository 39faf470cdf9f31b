/*
 * Sorts a character count into its bucket by testing rising upper bounds: 399 gives short_, 400
 * medium, 4000 long_.
 */
#include "PelloraShareCore/SharedItems/DiagnosticSizeBucket.h"

namespace pellora {

DiagnosticSizeBucket sizeBucket(qint64 characterCount)
{
    if (characterCount <= 0)
        return DiagnosticSizeBucket::none;
    if (characterCount < 400)
        return DiagnosticSizeBucket::short_;
    if (characterCount < 4000)
        return DiagnosticSizeBucket::medium;
    return DiagnosticSizeBucket::long_;
}

}  // namespace pellora
