// The share tool's side of the two-process inbox tests.
//   peer hold-lock INBOX MS ID URL     takes the inbox lock, prints "locked", writes a save envelope
//                                      for ID and URL titled "halfway" halfway through MS
//                                      milliseconds and again titled "held" just before it releases
//   peer share INBOX URL COUNT         saves COUNT drafts of URL variants through the inbox saver,
//                                      printing each outcome's bookmark id
//   peer write-forever INBOX           writes save envelopes of random ids until killed
//   peer record SUITE ID               records ID in the save signal of the defaults suite file SUITE
//   peer record-loop SUITE COUNT       records COUNT random ids as fast as it can, printing each
//   peer lookup DIRECTORY URL          a new known-URL index in DIRECTORY: the id for URL, or "none"
#include "PelloraShareCore/AppGroup/SharedFileLock.h"
#include "PelloraShareCore/Inbox/InboxBookmarkDraftSaver.h"
#include "PelloraShareCore/Inbox/KnownBookmarkURLIndex.h"
#include "PelloraShareCore/Inbox/SharedBookmarkInbox.h"
#include "PelloraShareCore/Inbox/SharedSaveSignal.h"
#include "platform/foundation/SystemClock.h"
#include "platform/foundation/TypedDefaults.h"
#include "platform/foundation/Uuid.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace pellora;

namespace {

BookmarkDraft draftFor(const QUuid& id, const QString& url, const QString& title)
{
    BookmarkDraft draft;
    draft.id = id;
    draft.urlString = url;
    draft.title = title;
    draft.createdAt = Date(800000000);
    return draft;
}

// The same page written 50 ways: letter case, trailing slash, fragment, tracking parameters.
QString variant(const QString& url, int n)
{
    QString text = url;
    if (n % 2)
        text.replace(QStringLiteral("https://example.com"), QStringLiteral("HTTPS://Example.COM"));
    if (n % 3 == 1)
        text += u'/';
    if (n % 5 == 2)
        text += QStringLiteral("?utm_source=peer%1").arg(n);
    if (n % 7 == 3)
        text += QStringLiteral("#part%1").arg(n);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: peer COMMAND ARGS...\n");
        return 64;
    }
    const QString& command = args[0];
    const SystemClock clock;
    try {
        if (command == u"hold-lock" && args.size() == 5) {
            const auto inbox = std::make_shared<SharedBookmarkInbox>(args[1], clock);
            const std::chrono::milliseconds hold(args[2].toInt());
            SharedFileLock(inbox->directoryURL()).withLock([&] {
                std::printf("locked\n");
                std::fflush(stdout);
                std::this_thread::sleep_for(hold / 2);
                const QUuid id = *Uuid::parse(args[3]);
                inbox->write(InboxEnvelope::save(draftFor(id, args[4], QStringLiteral("halfway"))));
                std::this_thread::sleep_for(hold / 2);
                inbox->write(InboxEnvelope::save(draftFor(id, args[4], QStringLiteral("held"))));
            });
            return 0;
        }
        if (command == u"share" && args.size() == 4) {
            const auto inbox = std::make_shared<SharedBookmarkInbox>(args[1], clock);
            InboxBookmarkDraftSaver saver(inbox, nullptr, nullptr, std::nullopt, clock);
            const int count = args[3].toInt();
            for (int n = 0; n < count; ++n) {
                const auto outcome
                    = saver.save(draftFor(Uuid::random(), variant(args[2], n), QStringLiteral("share %1").arg(n)));
                std::printf("%s\n", qPrintable(Uuid::text(outcome.bookmarkID())));
                std::fflush(stdout);
            }
            return 0;
        }
        if (command == u"write-forever" && args.size() == 2) {
            const auto inbox = std::make_shared<SharedBookmarkInbox>(args[1], clock);
            std::printf("writing\n");
            std::fflush(stdout);
            for (int n = 0;; ++n) {
                BookmarkDraft draft = draftFor(Uuid::random(), QStringLiteral("https://example.com/%1").arg(n),
                                               QStringLiteral("endless"));
                draft.sourceText = QString(4000, u'x');
                inbox->enqueue(InboxEnvelope::save(draft));
            }
        }
        if (command == u"record" && args.size() == 3) {
            SharedSaveSignal(std::make_shared<TypedDefaults>(args[1]), clock).record(*Uuid::parse(args[2]));
            return 0;
        }
        if (command == u"record-loop" && args.size() == 3) {
            const SharedSaveSignal signal(std::make_shared<TypedDefaults>(args[1]), clock);
            const int count = args[2].toInt();
            for (int n = 0; n < count; ++n) {
                const QUuid id = Uuid::random();
                signal.record(id);
                std::printf("%s\n", qPrintable(Uuid::text(id)));
            }
            std::fflush(stdout);
            return 0;
        }
        if (command == u"lookup" && args.size() == 3) {
            const KnownBookmarkURLIndex index(args[1], KnownBookmarkURLIndex::Directory::existing);
            const auto found = index.bookmarkID(args[2]);
            std::printf("%s\n", found ? qPrintable(Uuid::text(*found)) : "none");
            return 0;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "peer: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "peer: unknown command\n");
    return 64;
}
