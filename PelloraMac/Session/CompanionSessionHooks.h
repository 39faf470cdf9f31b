#pragma once

#include "PelloraKit/StoreSync/SyncedDuplicateConsolidator.h"
#include "PelloraMac/Session/CompanionSession.h"

#include <QCoroTask>
#include <QUuid>
#include <functional>
#include <memory>

namespace pellora {

class Bookmark;

// The three library hooks the composition root installs for the session it built: each holds the
// session weakly, so no library service keeps it alive, and does nothing once it is gone. Errors
// of the session pass to the hook's caller unchanged.
namespace CompanionSessionHooks {

// The repository's will-delete hook (SqliteBookmarkRepository::willDelete): the session's
// willDeleteBookmark; a throw stops the deletion.
using WillDelete = std::function<void(const QUuid&)>;
WillDelete willDelete(std::weak_ptr<CompanionSession> session);

// The processing coordinator's source-ready hook: the session's sourceReady and, when that
// returned, its startSourceDelivery.
using SourceReady = std::function<QCoro::Task<void>(std::shared_ptr<Bookmark>)>;
SourceReady sourceReady(std::weak_ptr<CompanionSession> session);

// The duplicate consolidator's merge hook: what the session's applyBookmarkMerge answers; true once
// the session is gone.
SyncedDuplicateConsolidator::PrepareCompanionMerge prepareCompanionMerge(std::weak_ptr<CompanionSession> session);

}  // namespace CompanionSessionHooks

}  // namespace pellora
