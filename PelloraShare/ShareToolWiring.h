#pragma once

#include "PelloraShareCore/Inbox/InboxBookmarkDraftSaver.h"
#include "platform/foundation/Clock.h"

#include <QProcessEnvironment>
#include <memory>

namespace pellora::ShareToolWiring {

// The share tool's saver: the inbox, the save signal (the app group's defaults) and the known-URL
// index of the app-group container that `environment` locates. No companion store: the companion
// on this machine imports the inbox entry itself. Fails with the stores' errors, among them
// appGroupUnavailable when there is no container. `clock` must outlive the saver.
std::shared_ptr<InboxBookmarkDraftSaver> inboxSaver(const QProcessEnvironment& environment, const Clock& clock);

}  // namespace pellora::ShareToolWiring
