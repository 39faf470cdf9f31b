#include "PelloraMac/Session/CompanionSession.h"
#include "platform/foundation/MainThread.h"

namespace pellora {

QCoro::Task<CompanionSummarySnapshot> CompanionSession::legacySummarySnapshot()
{
    requireMainThread("CompanionSession::legacySummarySnapshot");
    const auto self = shared_from_this();
    std::optional<SharedCompanionStore> intakeStore;
    if (const std::optional<QString> container = environment().locateAppGroupContainer())
        intakeStore.emplace(*container + QStringLiteral("/CompanionIntake"));

    // The old settings name the account the old state belongs to, whatever is signed in now.
    std::optional<QString> scope;
    if (intakeStore)
        scope = intakeStore->loadSettings().accountScope;
    if (!scope && binding())
        scope = binding()->scope;
    if (!scope)
        co_return emptySnapshot();

    const QString base = environment().paths.applicationSupport() + QStringLiteral("/Companion");
    const CompanionLocalStore store(base, *scope);
    const CompanionAliasStore aliases(base, *scope);
    // The cached page and the preferences only: the old outbox is left out.
    const CompanionCachedPage page = store.cache();
    std::map<QUuid, bool> preferences = store.prefersRegular();
    std::vector<SharedCompanionStore::Entry> entries;
    if (intakeStore)
        entries = intakeStore->entries(*scope);
    co_return CompanionSummarySnapshot(page, {}, std::move(preferences), aliases.entries(), std::move(entries), scope);
}

}  // namespace pellora
