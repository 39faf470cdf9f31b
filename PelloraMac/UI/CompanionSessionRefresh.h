#pragma once

#include <QObject>
#include <memory>

namespace pellora {

class CompanionSession;

// A button's refresh of the session: the round already running, or a new one, awaited by a task
// that nobody keeps. Bound to `context` (the controller, not the view), so closing the window
// cancels nothing.
namespace CompanionSessionRefresh {

void start(QObject* context, std::shared_ptr<CompanionSession> session);

}  // namespace CompanionSessionRefresh

}  // namespace pellora
