/*
 * Reduces a snapshot of facts to one status by a chain of early returns, so the order of the tests
 * is the priority. Each result is built by a small helper from key parts and a symbol name;
 * nothing is translated here.
 */
#include "PelloraMac/UI/CompanionDashboardStatus.h"

namespace pellora {

namespace {

CompanionDashboardStatus status(const char* title, const char* hint, const char* symbol, bool warning)
{
    return {QString::fromLatin1(title), QString::fromLatin1(hint), QString::fromLatin1(symbol), warning};
}

}  // namespace

CompanionDashboardStatus CompanionDashboardStatus::decide(const Facts& facts)
{
    if (facts.preparing)
        return status("preparing", "waitingHint", "sparkles", false);
    if (facts.messageKey == QLatin1String("companion.accountUnavailable"))
        return status("accountNeeded", "accountHint", "person.crop.circle.badge.exclamationmark", true);
    if (facts.messageKey == QLatin1String("companion.quotaExceeded"))
        return status("cloudFull", "cloudFullHint", "icloud.slash", true);
    // One missing fact is enough: a ready model on a Mac that is not selected still gives
    // setupNeeded, even when messageKey is companion.retryLater, since that test comes later.
    if (!(facts.isModelReady && facts.isSelectedMac))
        return status("setupNeeded", "setupHint", "gearshape", false);
    if (facts.messageKey == QLatin1String("companion.retryLater"))
        return status("networkWaiting", "networkHint", "icloud.slash", true);
    if (facts.isPaused)
        return status("paused", "pausedHint", "pause.circle", false);
    if (facts.stateKey == QLatin1String("companion.worker.power"))
        return status("powerWaiting", "powerHint", "powerplug", true);
    if (facts.stateKey == QLatin1String("companion.worker.cooling"))
        return status("cooling", "coolingHint", "thermometer.medium", true);
    if (facts.isRunning)
        return status("working", "workingHint", "sparkles", false);
    // Calling an empty std::function throws, so an unset count is treated as no waiting requests.
    if (facts.activeCount && facts.activeCount() > 0)
        return status("requestsWaiting", "waitingHint", "clock", false);
    return status("waiting", "waitingHint", "tray", false);
}

}  // namespace pellora
