#pragma once

#include "PelloraKit/Extraction/PageAddressResolutionTiming.h"
#include "PelloraKit/Extraction/PageAddressResolving.h"

#include <memory>

namespace pellora {

// One name resolution under a time limit: the resolver and the limit race, the first outcome wins
// and the loser is asked to stop.
namespace PageAddressResolutionRace {

// The resolver's addresses or its error (passed on unchanged); PageFetchError::dnsResolutionTimedOut
// when the limit passes first; CancellationError at once when `stop` is or becomes stopped. A
// resolver that never answers delays nobody beyond the limit, and its late answer is dropped. Both
// racers are kept alive by the race, not by the caller.
QCoro::Task<std::vector<IpAddress>> resolve(QString hostname, std::shared_ptr<PageAddressResolving> resolver,
                                            std::shared_ptr<PageAddressResolutionTiming> timing, std::stop_token stop);

}  // namespace PageAddressResolutionRace

}  // namespace pellora
