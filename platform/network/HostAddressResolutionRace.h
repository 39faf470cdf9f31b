#pragma once

#include "platform/network/HostAddressResolutionTiming.h"
#include "platform/network/HostAddressResolving.h"

#include <memory>

namespace pellora {

// One name resolution under a time limit: the resolver and the limit race, the first outcome wins
// and the loser is asked to stop.
namespace HostAddressResolutionRace {

// The resolver's addresses or its error (passed on unchanged); HostResolutionError::timedOut
// when the limit passes first; CancellationError at once when `stop` is or becomes stopped. A
// resolver that never answers delays nobody beyond the limit, and its late answer is dropped. Both
// racers are kept alive by the race, not by the caller.
QCoro::Task<std::vector<IpAddress>> resolve(QString hostname, std::shared_ptr<HostAddressResolving> resolver,
                                            std::shared_ptr<HostAddressResolutionTiming> timing, std::stop_token stop);

}  // namespace HostAddressResolutionRace

}  // namespace pellora
