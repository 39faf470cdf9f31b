/*
 * Stores the revision and signals its changes.
 */
#include "PelloraKit/Diagnostics/ProcessingDiagnosticsObserver.h"

namespace pellora {

void ProcessingDiagnosticsObserver::setRevision(qint64 revision)
{
    if (revision == revision_)
        return;
    // Stored before the signal, so a directly connected slot that calls revision() already reads
    // the new value.
    revision_ = revision;
    emit revisionChanged(revision_);
}

}  // namespace pellora
