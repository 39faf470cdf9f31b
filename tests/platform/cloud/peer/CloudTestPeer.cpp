// A second process on one container for the two-process tests.
//   peer ROOT CONTAINER save-new ZONE NAME TEXT   saves a new record
//   peer ROOT CONTAINER update ZONE NAME TEXT     fetches the record and saves a change under its tag
//   peer ROOT CONTAINER watch-account POLL_MS SETTLE_MS
//        prints "ready", then "changed" per account-changed notification; exits SETTLE_MS after
//        the first one
#include "platform/cloud/CloudContainer.h"
#include "platform/cloud/CloudError.h"
#include "platform/foundation/BlockingWait.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

using namespace pellora;

namespace {

// Uses the default owner, as the test fixture does for its zone, so both processes address the
// same records.
CloudRecordID recordID(const QString& zone, const QString& name)
{
    return CloudRecordID{name, CloudZoneID{zone, CloudZoneID::defaultOwnerName()}};
}

// Expects zone, name and text in args; main has checked the count. A failed save leaves as an
// exception and becomes an exit code in main.
int saveNew(CloudContainer& container, const QStringList& args)
{
    CloudRecord record(QStringLiteral("TestRecord"), recordID(args[0], args[1]));
    record.setField(QStringLiteral("text"), args[2]);
    blockingWait(container.privateCloudDatabase().modifyRecords({record}, {}, CloudSavePolicy::ifServerRecordUnchanged,
                                                                std::stop_token()));
    return 0;
}

int update(CloudContainer& container, const QStringList& args)
{
    auto database = container.privateCloudDatabase();
    auto results = blockingWait(database.fetchRecords({recordID(args[0], args[1])}, std::stop_token()));
    // A fetch can succeed as a whole while this record's result holds an error, so that error is
    // thrown on for main to report.
    if (!results.at(0).record())
        throw *results.at(0).error();
    CloudRecord record = *results.at(0).record();
    // Changing the fetched record, not a new one, keeps its tag, so the save is accepted as long
    // as nobody else has saved in between.
    record.setField(QStringLiteral("text"), args[2]);
    blockingWait(database.modifyRecords({record}, {}, CloudSavePolicy::ifServerRecordUnchanged, std::stop_token()));
    return 0;
}

// Runs the event loop until the settle time after the first account change has passed, then
// returns 0, or returns 2 when the 20-second limit is reached first.
int watchAccount(QCoreApplication& app, const QString& root, const QString& identifier, const QStringList& args)
{
    CloudContainerOptions options;
    options.rootDirectory = root;
    options.accountPollInterval = std::chrono::milliseconds(args[0].toInt());
    CloudContainer container(identifier, options);
    const int settle = args[1].toInt();
    bool first = true;
    QObject::connect(&container, &CloudContainer::accountChanged, [&] {
        std::printf("changed\n");
        // Output to a pipe is buffered, so without the flush a waiting parent would not see the
        // line until exit.
        std::fflush(stdout);
        if (first)
            QTimer::singleShot(settle, &app, [&app] { app.exit(0); });
        // Later notifications are still printed but do not restart the timer. With a settle time
        // of 200, the exit stays 200 ms after the first one.
        first = false;
    });
    QTimer::singleShot(20000, &app, [&app] { app.exit(2); });
    // Printed only after the container exists and the handler is connected, since the parent
    // changes the account as soon as it reads this.
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: peer ROOT CONTAINER COMMAND ARGS...\n");
        return 64;
    }
    const QString root = args.takeFirst();
    const QString identifier = args.takeFirst();
    const QString command = args.takeFirst();
    try {
        // Handled before the shared container is built, because watching needs one with its own
        // poll interval.
        if (command == QLatin1String("watch-account") && args.size() == 2)
            return watchAccount(app, root, identifier, args);
        CloudContainerOptions options;
        options.rootDirectory = root;
        options.accountPollInterval = std::chrono::milliseconds(0);
        CloudContainer container(identifier, options);
        if (command == QLatin1String("save-new") && args.size() == 3)
            return saveNew(container, args);
        if (command == QLatin1String("update") && args.size() == 3)
            return update(container, args);
    } catch (const CloudError& error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.debugDescription()));
        // Exit code 14 marks a save refused because the stored record had changed; other cloud
        // errors give 1.
        return error.errorCase() == CloudError::Code::partialFailure
                && error.containsCode(CloudError::Code::serverRecordChanged)
            ? 14
            : 1;
    }
    // Also reached when a known command has the wrong number of arguments.
    std::fprintf(stderr, "unknown command\n");
    return 64;
}
