/*
 * Ties a container identifier to a directory, an account file and a backend, and exposes the
 * signed-in account and private database. Construction validates the identifier, picks or accepts
 * a backend, stores it in a shared CloudCallContext and starts the account watch. Account queries
 * go through that context's run, which applies deadlines, cancellation and scripted faults;
 * database handles are given the same context.
 */
#include "platform/cloud/CloudContainer.h"

#include "platform/cloud/CloudCallContext.h"
#include "platform/cloud/PostgresCloudBackend.h"
#include "platform/cloud/SqliteCloudBackend.h"
#include "platform/foundation/MainThread.h"

#include <QStandardPaths>

namespace pellora {

namespace {

// Returns its argument so that it can be used inside initialisers and path expressions, where a
// bad identifier throws before any path is built from it.
QString checkedIdentifier(const QString& identifier)
{
    if (!CloudContainer::isValidIdentifier(identifier))
        throw CloudError(CloudError::Code::badContainer, QStringLiteral("invalid container identifier"));
    return identifier;
}

// The context reference is used only before the co_await; from there run holds its own shared
// pointer. The lambda likewise holds the backend by shared pointer.
QCoro::Task<CloudAccount> readAccount(CloudCallContext& context, CloudOperation operation, std::stop_token stop,
                                      CloudCallOptions options)
{
    std::function<QFuture<CloudBackendResult<CloudAccount>>(const CloudBackendCall&)> start
        = [backend = context.backend](const CloudBackendCall& call) { return backend->account(call); };
    auto call = context.run<CloudAccount>(operation, stop, options, std::move(start));
    co_return co_await std::move(call);
}

}  // namespace

bool CloudContainer::isValidIdentifier(const QString& identifier)
{
    // "." and ".." pass the character test below but would name the root directory itself or its
    // parent. A name of 200 characters is accepted, one of 201 is not.
    if (identifier.isEmpty() || identifier.size() > 200 || identifier == QLatin1String(".")
        || identifier == QLatin1String(".."))
        return false;
    for (QChar c : identifier) {
        // Explicit ASCII ranges keep out letters and digits of other scripts as well as "/", so
        // the identifier stays a single path component.
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_');
        if (!plain)
            return false;
    }
    return true;
}

QString CloudContainer::defaultRootDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/pellora-cloud");
}

QString CloudContainer::directory(const QString& identifier, const QString& rootDirectory)
{
    const QString root = rootDirectory.isEmpty() ? defaultRootDirectory() : rootDirectory;
    return root + QLatin1Char('/') + checkedIdentifier(identifier);
}

// The backend the container's account file names now: a server, or the embedded store.
std::shared_ptr<CloudBackend> CloudContainer::backendFor(const QString& identifier,
                                                         const CloudContainerOptions& options)
{
    const QString folder = directory(identifier, options.rootDirectory);
    const QString accountFile = folder + QLatin1Char('/') + CloudAccount::fileName();
    const CloudAccount account = CloudAccount::read(accountFile);
    // A file that is missing or cannot be parsed yields an account without a server, so the
    // embedded store is chosen.
    if (account.server)
        return std::make_shared<PostgresCloudBackend>(*account.server, options.serverPassword, identifier, accountFile);
    return std::make_shared<SqliteCloudBackend>(folder);
}

// options is copied, not moved, because backendFor reads it in the same argument list, whose
// evaluation order is unspecified.
CloudContainer::CloudContainer(const QString& identifier, CloudContainerOptions options, QObject* parent)
    : CloudContainer(identifier, backendFor(identifier, options), options, parent)
{}

// identifier_ is declared before accountFile_ and so is ready when the path is built from it.
CloudContainer::CloudContainer(const QString& identifier, std::shared_ptr<CloudBackend> backend,
                               CloudContainerOptions options, QObject* parent)
    : QObject(parent), identifier_(checkedIdentifier(identifier)),
      accountFile_(directory(identifier_, options.rootDirectory) + QLatin1Char('/') + CloudAccount::fileName()),
      context_(std::make_shared<CloudCallContext>())
{
    requireMainThread("CloudContainer()");
    context_->backend = std::move(backend);
    context_->defaultTimeout = options.defaultTimeout;
    // The callback captures this, so the watch must not outlive the container. accountWatch_ is
    // declared last and is therefore destroyed first, while context_ and its backend still exist.
    accountWatch_ = context_->backend->watchAccount([this] { emit accountChanged(); }, options.accountPollInterval);
}

CloudContainer::~CloudContainer() = default;

QCoro::Task<CloudAccountStatus> CloudContainer::accountStatus(std::stop_token stop, CloudCallOptions options)
{
    requireMainThread("CloudContainer::accountStatus");
    auto call = readAccount(*context_, CloudOperation::accountStatus, stop, options);
    const CloudAccount account = co_await std::move(call);
    co_return account.status;
}

QCoro::Task<CloudRecordID> CloudContainer::userRecordID(std::stop_token stop, CloudCallOptions options)
{
    requireMainThread("CloudContainer::userRecordID");
    auto call = readAccount(*context_, CloudOperation::userRecordID, stop, options);
    const CloudAccount account = co_await std::move(call);
    // Every status but available ends here, including restricted and couldNotDetermine;
    // accountStatus is the call that tells them apart.
    if (account.status != CloudAccountStatus::available)
        throw CloudError(CloudError::Code::notAuthenticated, QStringLiteral("no account signed in"));
    // The account's user name becomes the record name, placed in the default zone.
    co_return CloudRecordID{account.userRecordName, CloudZoneID::defaultZone()};
}

CloudDatabase CloudContainer::privateCloudDatabase() const
{
    return CloudDatabase(context_);
}

CloudFaultInjector& CloudContainer::faults()
{
    return context_->faults;
}

void CloudContainer::setDefaultTimeout(std::chrono::milliseconds timeout)
{
    // run reads the default once as it starts, so calls already under way keep their old limit,
    // and a call with its own timeout ignores this one.
    context_->defaultTimeout = timeout;
}

}  // namespace pellora
