#include "PelloraKit/CompanionRecords/CompanionTransport.h"

namespace pellora {

QCoro::Task<CompanionTransport::Records> CompanionTransport::save(Records records, Check check, std::stop_token stop)
{
    co_await check();
    co_return co_await save(std::move(records), std::move(stop));
}

}  // namespace pellora
