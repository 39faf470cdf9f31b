#pragma once

#include "PelloraKit/CompanionSync/CompanionIntakeSource.h"
#include "PelloraKit/Diagnostics/ProcessingDiagnosticsRecording.h"
#include "PelloraKit/Extraction/ContentExtractor.h"
#include "PelloraKit/Extraction/PageFetcher.h"
#include "PelloraShareCore/Identity/ShareCompanionIntake.h"

#include <QCoroTask>
#include <memory>
#include <stop_token>

namespace pellora {

// Gets the article of one share intake: the text the phone captured, when it is good enough and
// belongs to the shared URL, else the page fetched and extracted on the Mac. Keeps nothing between
// calls; the fetcher and the extractor are shared with the calls in flight.
//
// With `diagnostics`, each fetch is one processing attempt of the intake's bookmark: started
// before the fetch, its phases recorded by the fetcher and the extractor (which should report to
// the same recorder) under that bookmark, and finished with the attempt's outcome, so that every
// failed try leaves its reason in the diagnostics and the log. A capture the phone sent records
// nothing: no work was done on this machine.
struct CompanionIntakeAcquirer {
    std::shared_ptr<PageFetcher> fetcher;
    std::shared_ptr<ContentExtractor> extractor;
    std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics{};

    // The source, or: CancellationError (also for any failure once `stop` was asked to stop, since
    // an aborted transfer may look like a network failure); the intake's own payload error;
    // CompanionIntakeSourceFailure insufficientSource (too little text, or only a blurb) or
    // unavailableSource (no parsable URL, a lasting fetch failure, or a failure of no known kind);
    // CompanionTransportFailure temporarilyUnavailable for trouble that may pass (HTTP 429 and 5xx,
    // name resolution, the network itself).
    QCoro::Task<CompanionIntakeSource> acquire(ShareCompanionIntake intake, std::stop_token stop) const;
};

}  // namespace pellora
