// Sets the signed-in account of a cloud container for the app and the tests.
//   pellora-cloud-account [--root DIR] --container ID show
//   pellora-cloud-account [--root DIR] --container ID sign-in USER_RECORD_NAME
//                         [--server URI [--ca FILE] [--password-file FILE]]
//   pellora-cloud-account [--root DIR] --container ID sign-out
//   pellora-cloud-account [--root DIR] --container ID set-status STATUS
//   pellora-cloud-account schema URI [--ca FILE] [--password-file FILE]
// STATUS is available, noAccount, restricted, couldNotDetermine or temporarilyUnavailable. Every
// process watching the container gets its account-changed notification.
//
// With --server the account's private database is on that PostgreSQL server
// (postgresql://user@host[:port]/database[?sslmode=disable]), its certificate checked against the
// CA file or the system's trust. The password is read from standard input (or the password file),
// checked by connecting, and kept in this machine's device secret store; the account file names
// the server without it. sign-out and every later sign-in remove the stored password of the
// server the account named. schema installs or upgrades the server's schema as URI's user.
#include "tools/cloud-account/PasswordInput.h"

#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/cloud/CloudError.h"
#include "platform/cloud/PostgresCloudBackend.h"
#include "platform/cloud/PostgresCloudSchema.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/system/CloudAccountSignIn.h"
#include "platform/system/CloudServerPasswords.h"

#include <QCoreApplication>
#include <cstdio>

using namespace pellora;

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: pellora-cloud-account [--root DIR] --container ID (show | sign-in USER_RECORD_NAME "
                 "[--server URI [--ca FILE] [--password-file FILE]] | sign-out | set-status STATUS)\n"
                 "       pellora-cloud-account schema URI [--ca FILE] [--password-file FILE]\n");
    return 64;
}

int fail(const QString& text)
{
    std::fprintf(stderr, "pellora-cloud-account: %s\n", qPrintable(text));
    return 1;
}

// The options after a command's words: --server, --ca and --password-file, each once.
struct ServerOptions {
    std::optional<QString> server;
    std::optional<QString> caFile;
    std::optional<QString> passwordFile;

    // False for an unknown or repeated option or one without its value.
    bool take(QStringList& args)
    {
        while (!args.isEmpty()) {
            const QString option = args.takeFirst();
            std::optional<QString>* slot = option == QLatin1String("--server") ? &server
                : option == QLatin1String("--ca")                              ? &caFile
                : option == QLatin1String("--password-file")                   ? &passwordFile
                                                                               : nullptr;
            if (!slot || slot->has_value() || args.isEmpty())
                return false;
            *slot = args.takeFirst();
        }
        return true;
    }
};

QByteArray passwordFor(const ServerOptions& options, const CloudServerAddress& address)
{
    return options.passwordFile
        ? PasswordInput::fromFile(*options.passwordFile)
        : PasswordInput::fromStandardInput(QStringLiteral("password for %1: ").arg(address.displayName()));
}

int installSchema(QStringList args)
{
    if (args.isEmpty())
        return usage();
    const QString uri = args.takeFirst();
    ServerOptions options;
    if (!options.take(args) || options.server)
        return usage();
    const CloudServerAddress address = CloudAccountSignIn::serverAddress(uri, options.caFile);
    const QByteArray password = passwordFor(options, address);
    PostgresCloudSchema::install(address, password);
    std::printf("schema version %d on %s\n", PostgresCloudSchema::currentVersion(), qPrintable(address.displayName()));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString root;
    QString container;
    try {
        if (!args.isEmpty() && args.first() == QLatin1String("schema"))
            return installSchema(args.mid(1));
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
        const QString directory = CloudContainer::directory(container, root);
        const QString path = directory + QLatin1Char('/') + CloudAccount::fileName();
        if (command == QLatin1String("show") && args.isEmpty()) {
            const CloudAccount account = CloudAccount::read(path);
            std::printf("%s %s\n", qPrintable(toRaw(account.status)), qPrintable(account.userRecordName));
            if (account.server) {
                const QString trust = account.server->caFile.isEmpty() ? QStringLiteral("the system's CA certificates")
                                                                       : account.server->caFile;
                std::printf("server %s, trusting %s\n", qPrintable(account.server->displayName()), qPrintable(trust));
            }
            return 0;
        }
        CloudAccount account;
        std::optional<QByteArray> password;
        if (command == QLatin1String("sign-in") && !args.isEmpty()) {
            account = {CloudAccountStatus::available, args.takeFirst(), std::nullopt};
            ServerOptions options;
            if (!options.take(args) || ((options.caFile || options.passwordFile) && !options.server))
                return usage();
            if (!CloudAccount::isValidUserRecordName(account.userRecordName))
                return fail(QStringLiteral("a user record name is 1 to 255 characters without control characters"));
            if (options.server) {
                account.server = CloudAccountSignIn::serverAddress(*options.server, options.caFile);
                password = passwordFor(options, *account.server);
                PostgresCloudBackend::checkSignIn(*account.server, *password);
            }
        } else if (command == QLatin1String("sign-out") && args.isEmpty()) {
            account = {CloudAccountStatus::noAccount, {}, std::nullopt};
        } else if (command == QLatin1String("set-status") && args.size() == 1) {
            const auto status = fromRaw<CloudAccountStatus>(args.first());
            if (!status || *status == CloudAccountStatus::available) {
                std::fprintf(stderr, "set-status takes a status other than available; use sign-in for that\n");
                return 64;
            }
            account = {*status, {}, std::nullopt};
        } else {
            return usage();
        }

        CloudServerPasswords passwords = CloudServerPasswords::standard(StandardPaths::fromEnvironment());
        if (CloudAccountSignIn::write(path, account, password, passwords)
            == CloudAccountSignIn::Outcome::passwordNotKept)
            return fail(QStringLiteral("the password could not be kept in the device secret store"));
        if (account.server)
            std::printf("signed in as %s on %s\n", qPrintable(account.userRecordName),
                        qPrintable(account.server->displayName()));
        return 0;
    } catch (const PasswordInput::Failure& failure) {
        return fail(failure.text);
    } catch (const CloudError& error) {
        // The message alone: the address's parser and the backend never put a password in it.
        return fail(error.message().isEmpty() ? error.debugDescription() : error.message());
    } catch (const Error& error) {
        return fail(error.debugDescription());
    }
}
