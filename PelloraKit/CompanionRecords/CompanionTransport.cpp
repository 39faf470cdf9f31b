/*
 * Supplies the default guarded save: it awaits the check, whose exception skips the write, then
 * calls the unguarded overload.
 */
#include "PelloraKit/CompanionRecords/CompanionTransport.h"

namespace pellora {

QCoro::Task<CompanionTransport::Records> CompanionTransport::save(Records records, Check check, std::stop_token stop)
{
    auto checking = check();
    co_await std::move(checking);
    auto saving = save(std::move(records), std::move(stop));
    co_return co_await std::move(saving);
}

}  // namespace pellora
