#pragma once

#include "PelloraKit/Diagnostics/ProcessingDiagnosticsRecording.h"
#include "PelloraKit/Extraction/ExtractedContent.h"

#include <QCoroTask>
#include <QString>
#include <QUuid>
#include <stop_token>

namespace pellora {

// Fetches and extracts a bookmark's page again without writing anything to the library, so that
// a caller's snapshot of the bookmark can still hold afterwards. Failures are the fetch and
// extraction errors, and CancellationError once `stop` is asked to stop.
class BookmarkEnriching {
public:
    virtual ~BookmarkEnriching() = default;
    virtual QCoro::Task<ExtractedContent> enrich(QString urlString, QUuid bookmarkID,
                                                 ProcessingDiagnosticsContext context, std::stop_token stop)
        = 0;
};

}  // namespace pellora
