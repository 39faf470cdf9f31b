#pragma once

#include "PelloraKit/Inbox/SharedBookmarkInboxImporter.h"
#include "PelloraMac/Shell/CompanionMacControllerFixture.h"
#include "PelloraMac/UI/CompanionUITestSupport.h"
#include "PelloraShareCore/Inbox/BookmarkDraft.h"
#include "PelloraShareCore/Inbox/SharedBookmarkInbox.h"

namespace pellora::test {

// Controllers over a preview session or the fixture's primary, with the views' environment.
class CompanionControllerViewFixture : public CompanionViewFixtureOn<ControllerFixture> {
public:
    std::shared_ptr<CompanionSession> previewSession()
    {
        CompanionSession::Options options;
        options.repository = repository;
        options.isPreview = true;
        return keep(CompanionSession::create(environment, std::move(options)));
    }
    // A preview controller: never preparing, its model always ready.
    std::shared_ptr<CompanionMacController> previewController() { return controller(previewSession(), dependencies()); }
    // The preview's phone has chosen this Mac (or none).
    static void select(CompanionSession& session, bool selected)
    {
        CompanionCachedPage page = session.cache();
        page.control
            = selected ? std::optional<CompanionControl>(phoneControl(phoneD, session.worker().macID())) : std::nullopt;
        session.setCache(page);
    }

    // An inbox the fixture's importer drains into the fixture's repository.
    void withInbox()
    {
        auto made = std::make_shared<SharedBookmarkInbox>(scratch.path() + QStringLiteral("/inbox"), clock);
        inbox = made;
        importer = std::make_shared<SharedBookmarkInboxImporter>(made, repository, std::nullopt, clock);
    }
    void share(const QString& url)
    {
        BookmarkDraft draft;
        draft.id = Uuid::random();
        draft.urlString = url;
        draft.title = QStringLiteral("Shared");
        draft.createdAt = clock.now();
        inbox->enqueue(draft);
    }

    std::shared_ptr<const SharedBookmarkInbox> inbox;
};

}  // namespace pellora::test
