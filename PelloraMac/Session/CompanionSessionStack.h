#pragma once

#include "PelloraKit/CompanionIntake/CompanionIntakeService.h"
#include "PelloraKit/Diagnostics/ProcessingDiagnosticsRecording.h"
#include "PelloraMac/Session/CompanionSessionState.h"
#include "PelloraShareCore/Identity/ShareCompanionIntake.h"

#include <QCoroTask>
#include <QString>
#include <stop_token>

namespace pellora {

class CompanionSession;

// A session's store stack: the binding of the signed-in account's scope, built on first use
// (from the session's connection factory, else the default stores under the session's folder)
// and loaded into the session's state.
class CompanionSessionStack {
public:
    using Binding = CompanionSessionState::Binding;

    explicit CompanionSessionStack(CompanionSession& session) : session_(session) {}
    CompanionSessionStack(const CompanionSessionStack&) = delete;
    CompanionSessionStack& operator=(const CompanionSessionStack&) = delete;

    // The installed binding, or a new one built for the signed-in account, installed, swept and
    // loaded. CancellationError when stopped, a preview, cancelled, or the epoch changed during the
    // account query.
    QCoro::Task<Binding> ensureBinding(std::stop_token stop = {});
    // Applies the binding's cached page, outbox and preferences to the session (and, for a session
    // that owns or drives the worker, to the worker). Nothing when the binding was replaced or a
    // later reload started.
    QCoro::Task<void> reload(Binding binding);
    // The default acquisition step: a fresh page fetcher, readability engine (5 s) and extractor
    // per intake, reporting each try to `diagnostics` under the intake's bookmark (none: nothing is
    // recorded).
    static QCoro::Task<CompanionIntakeSource> acquireIntakeSource(
        ShareCompanionIntake intake, std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics, std::stop_token stop);
    // The session's own folder under the companion directory: "Registry" for the primary, the
    // phone's id for a phone session.
    QString sessionFolder() const;

private:
    Binding buildDefaultBinding(const QString& scope);

    CompanionSession& session_;
};

}  // namespace pellora
