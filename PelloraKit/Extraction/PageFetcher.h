#pragma once

#include "PelloraKit/Diagnostics/ProcessingDiagnosticsRecording.h"
#include "PelloraKit/Extraction/FetchedPage.h"

#include <QCoroTask>
#include <QString>
#include <stop_token>

namespace pellora {

// Downloads the HTML of a web page.
class PageFetcher {
public:
    virtual ~PageFetcher() = default;

    // `url` is the address as stored (http or https; the fetcher upgrades and normalises it).
    // Returns a page whose text is not blank, or throws: CancellationError once `stop` is asked to
    // stop (never a domain or transport error for that), PageFetchError for a refusal of the
    // fetcher's rules, TransportError unchanged for a failure of the transfer itself. Events go to
    // the diagnostics under `context`.
    virtual QCoro::Task<FetchedPage> fetch(QString url, ProcessingDiagnosticsContext context, std::stop_token stop) = 0;
};

}  // namespace pellora
