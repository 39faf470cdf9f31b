/*
 * Builds the saver from one environment: the container is located once and its path goes to the
 * inbox and the known-URL index, while the save signal gets the app group's defaults. The finished
 * stores are then moved into the saver.
 */
#include "PelloraShare/ShareToolWiring.h"

#include "PelloraShareCore/AppGroup/AppGroupContainer.h"
#include "PelloraShareCore/Configuration/AppGroupConstants.h"
#include "PelloraShareCore/Inbox/KnownBookmarkURLIndex.h"
#include "PelloraShareCore/Inbox/SharedBookmarkInbox.h"
#include "PelloraShareCore/Inbox/SharedSaveSignal.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/TypedDefaults.h"

namespace pellora::ShareToolWiring {

std::shared_ptr<InboxBookmarkDraftSaver> inboxSaver(const QProcessEnvironment& environment, const Clock& clock)
{
    const std::optional<QString> container = AppGroupContainer::locate(environment);
    if (!container)
        throw SharedBookmarkInboxError(SharedBookmarkInboxError::Case::appGroupUnavailable);
    auto inbox = std::make_shared<const SharedBookmarkInbox>(
        *container + u'/' + QString::fromLatin1(SharedBookmarkInbox::directoryName), clock);
    auto defaults
        = TypedDefaults::suite(AppGroupConstants::appGroupIdentifier(), StandardPaths::fromEnvironment(environment));
    // Missing defaults are not an error: the saver is still built, with a null signal.
    auto signal = defaults ? std::make_shared<const SharedSaveSignal>(std::move(defaults), clock) : nullptr;
    // The lambda keeps its own copy of the path, so the index can call it after this function has
    // returned.
    auto index = KnownBookmarkURLIndex::appGroup([container] { return container; });
    return std::make_shared<InboxBookmarkDraftSaver>(std::move(inbox), std::move(signal), std::move(index),
                                                     std::nullopt, clock);
}

}  // namespace pellora::ShareToolWiring
