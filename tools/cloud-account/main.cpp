// Sets the signed-in account of a cloud container for the app and the tests.
//   pellora-cloud-account [--root DIR] --container ID show
//   pellora-cloud-account [--root DIR] --container ID sign-in USER_RECORD_NAME
//   pellora-cloud-account [--root DIR] --container ID sign-out
//   pellora-cloud-account [--root DIR] --container ID set-status STATUS
// STATUS is available, noAccount, restricted, couldNotDetermine or temporarilyUnavailable. Every
// process watching the container gets its account-changed notification.
#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileSystem.h"

#include <QCoreApplication>
#include <cstdio>

using namespace pellora;

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: pellora-cloud-account [--root DIR] --container ID "
                 "(show | sign-in USER_RECORD_NAME | sign-out | set-status STATUS)\n");
    return 64;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString root;
    QString container;
    while (args.size() >= 2 && args.first().startsWith(QLatin1String("--"))) {
        const QString option = args.takeFirst();
        const QString value = args.takeFirst();
        if (option == QLatin1String("--root"))
            root = value;
        else if (option == QLatin1String("--container"))
            container = value;
        else
            return usage();
    }
    if (container.isEmpty() || args.isEmpty())
        return usage();
    const QString command = args.takeFirst();
    try {
        const QString directory = CloudContainer::directory(container, root);
        const QString path = directory + QLatin1Char('/') + CloudAccount::fileName();
        if (command == QLatin1String("show") && args.isEmpty()) {
            const CloudAccount account = CloudAccount::read(path);
            std::printf("%s %s\n", qPrintable(toRaw(account.status)), qPrintable(account.userRecordName));
            return 0;
        }
        CloudAccount account;
        if (command == QLatin1String("sign-in") && args.size() == 1) {
            account = {CloudAccountStatus::available, args.first()};
        } else if (command == QLatin1String("sign-out") && args.isEmpty()) {
            account = {CloudAccountStatus::noAccount, {}};
        } else if (command == QLatin1String("set-status") && args.size() == 1) {
            const auto status = fromRaw<CloudAccountStatus>(args.first());
            if (!status || *status == CloudAccountStatus::available) {
                std::fprintf(stderr, "set-status takes a status other than available; use sign-in for that\n");
                return 64;
            }
            account = {*status, {}};
        } else {
            return usage();
        }
        FileSystem::createDirectories(directory, FileSystem::DirectoryPermissions::OwnerOnly);
        CloudAccount::write(path, account);
        return 0;
    } catch (const Error& error) {
        std::fprintf(stderr, "pellora-cloud-account: %s\n", qPrintable(error.debugDescription()));
        return 1;
    }
}
