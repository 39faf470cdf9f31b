// The phone's side of the two-process share-intake tests, on one cloud container.
//   peer ROOT CONTAINER SCOPE submit INTAKE_ID CREATED_AT   submits the intake of ShareTransportFixtures'
//        shape through its own client; prints "accepted" or "retired <reason>"
//   peer ROOT CONTAINER SCOPE sign-in USER                  signs the container in as USER
#include "PelloraShareCore/ShareTransport/ShareCompanionCloudClient.h"
#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/foundation/BlockingWait.h"
#include "platform/foundation/SystemClock.h"
#include "platform/foundation/Uuid.h"

#include <QCoreApplication>
#include <cstdio>

using namespace pellora;

// Exit codes tell the calling process how the run ended: 0 when the command ran, 1 when it threw,
// 64 when the arguments fit no command.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // The four leading arguments must exist before args[0] to args[3] are read below.
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: peer ROOT CONTAINER SCOPE COMMAND ARGS...\n");
        return 64;
    }
    CloudContainerOptions options;
    options.rootDirectory = args[0];
    options.accountPollInterval = std::chrono::milliseconds(0);
    const QString& scope = args[2];
    const QString& command = args[3];
    try {
        // The count includes those four, so sign-in takes exactly one more argument and submit
        // two. Any other count falls through to the unknown command message.
        if (command == QLatin1String("sign-in") && args.size() == 5) {
            // Signing in only writes the account file in the container's directory; no container
            // is opened.
            const QString file = CloudContainer::directory(args[1], args[0]) + u'/' + CloudAccount::fileName();
            CloudAccount::write(file, {CloudAccountStatus::available, args[4]});
            return 0;
        }
        if (command == QLatin1String("submit") && args.size() == 6) {
            // The container and the clock are declared before the client built from them, so they
            // are destroyed after it.
            CloudContainer container(args[1], options);
            const SystemClock clock;
            const auto client = ShareCompanionCloudClient::live(container, scope, std::nullopt, clock);
            const Date createdAt(args[5].toDouble());
            // Only the intake ID, the scope and the creation time vary between runs; the second
            // date lies 20 seconds before the creation time.
            const ShareCompanionIntake intake(*Uuid::parse(args[4]),
                                              *Uuid::parse(u"0C247A3E-6E5F-495A-93FC-E621E1F8C36C"),
                                              QStringLiteral("https://example.com/a/b"), QStringLiteral("Title"),
                                              std::nullopt, createdAt, scope, createdAt.addingSeconds(-20), 3);
            // Blocks until the submission has finished. A default stop_token can never request a
            // stop, so nothing cancels it from here.
            const ShareCompanionSubmission submission = blockingWait(client->submit(
                intake, [] { return true; }, std::stop_token()));
            if (submission.isAccepted())
                std::printf("accepted\n");
            else
                std::printf("retired %s\n", qPrintable(toRaw(submission.terminal()->reason)));
            // A retired intake also exits with 0, so the caller has to read the printed line to
            // tell it from an accepted one.
            return 0;
        }
    } catch (const std::exception& error) {
        // Errors go to stderr, which leaves stdout to the result line.
        std::fprintf(stderr, "peer: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "peer: unknown command\n");
    return 64;
}
