/*
 * Keeps one device identity in a small JSON file and ties it to an anchor held in the device
 * secret store. loadOrCreate fetches the anchor, reads the file and returns the identity if both
 * anchors match; otherwise it writes a new identity with the current anchor. updateDisplayName
 * runs loadOrCreate first, then changes the name in a second locked step. Reads and writes of the
 * file share one size limit, so what is written can be read back. Failures leave as exceptions,
 * mostly a SharedCompanionStoreError raised through fail.
 */
#include "PelloraShareCore/Identity/CompanionClientIdentityStore.h"

#include "PelloraShareCore/AppGroup/AppGroupContainer.h"
#include "PelloraShareCore/AppGroup/SharedCompanionStoreError.h"
#include "PelloraShareCore/AppGroup/SharedFileLock.h"
#include "PelloraShareCore/Configuration/BuildSwitches.h"
#include "PelloraShareCore/Identity/CompanionText.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/ScopeGuard.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"
#include "platform/system/DeviceSecretStore.h"
#include "platform/system/FileDeviceSecretStore.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace pellora {

namespace {

using Case = SharedCompanionStoreError::Case;

[[noreturn]] void fail(Case value)
{
    throw SharedCompanionStoreError(value);
}

QString defaultDirectory()
{
    const auto container = AppGroupContainer::locate();
    if (!container)
        fail(Case::appGroupUnavailable);
    return *container + QStringLiteral("/CompanionDevice");
}

// At most `limit` bytes of the file; storageUnavailable when it cannot be opened or read (a
// directory, a link, no permission), as for every other file of the shared stores.
QByteArray readPrefix(const QString& path, qsizetype limit)
{
    // Not through a link, and without waiting on a FIFO: the writer only ever puts a regular file here.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        fail(Case::storageUnavailable);
    const ScopeGuard closer([fd] { ::close(fd); });
    // The buffer starts uninitialised, so the final truncate must cut it to the bytes really read.
    // For a 200-byte file and a limit of 4096, the first read typically gives 200, the next gives
    // 0 and ends the loop, and 200 bytes are returned.
    QByteArray data(limit, Qt::Uninitialized);
    qsizetype done = 0;
    while (done < limit) {
        const ssize_t n = ::read(fd, data.data() + done, size_t(limit - done));
        // A signal can interrupt a read before it delivers anything; that is retried and not
        // reported as a storage failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(Case::storageUnavailable);
        if (n == 0)
            break;
        done += n;
    }
    data.truncate(done);
    return data;
}

}  // namespace

// The identity's keys are spelled out here, while decode reads them through
// CompanionClientIdentity::fromJson. Renaming a key means changing both, or stored files no longer
// decode.
QByteArray CompanionClientIdentityStore::Stored::encoded() const
{
    const JsonValue identityObject
        = JsonObjectBuilder().set("id", identity.id).set("displayName", identity.displayName).build();
    const JsonValue object = JsonObjectBuilder()
                                 .set("identity", identityObject)
                                 .set("anchor", QString::fromLatin1(anchor.toBase64()))
                                 .build();
    return Json::write(object);
}

CompanionClientIdentityStore::Stored CompanionClientIdentityStore::Stored::decode(const QByteArray& bytes)
{
    const JsonValue document = Json::parse(bytes);
    const JsonReader in(document);
    Stored stored;
    stored.identity = in.required<CompanionClientIdentity>("identity");
    // Decoding is strict because Qt's default mode skips invalid characters and would return a
    // different anchor. loadOrCreate would take that for another device's anchor and replace the
    // identity; an error keeps the file as it is.
    stored.anchor = in.required("anchor", [](const JsonReader& anchor) {
        auto result = QByteArray::fromBase64Encoding(anchor.decode<QString>().toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
        if (!result)
            anchor.failDataCorrupted(QStringLiteral("Encountered Data is not valid Base64."));
        return *result;
    });
    return stored;
}

// The default directory is looked up only when none is given, so an explicit directory works
// without an app-group container.
CompanionClientIdentityStore::CompanionClientIdentityStore(std::optional<QString> directory)
    : CompanionClientIdentityStore(directory ? *directory : defaultDirectory(), [] { return keychainAnchor(); })
{}

CompanionClientIdentityStore::CompanionClientIdentityStore(QString directory, AnchorSource anchor)
    : directory_(std::move(directory)), anchor_(std::move(anchor))
{
    // The directory has to exist before the first call, since both the lock and the identity file
    // live in it.
    FileSystem::createDirectories(directory_, FileSystem::DirectoryPermissions::Default);
    AppGroupContainer::excludeFromBackup(directory_);
}

QString CompanionClientIdentityStore::identityFilePath() const
{
    return directory_ + QStringLiteral("/identity.json");
}

CompanionClientIdentityStore::Stored CompanionClientIdentityStore::readStored() const
{
    // Reading stops at 4096 bytes, and a full buffer means the file is at least that large. The
    // largest accepted file therefore has 4095 bytes; an empty one is refused as well.
    const QByteArray bytes = readPrefix(identityFilePath(), maximumFileBytes);
    if (bytes.isEmpty() || bytes.size() >= maximumFileBytes)
        fail(Case::invalidData);
    return Stored::decode(bytes);
}

void CompanionClientIdentityStore::writeStored(const Stored& stored) const
{
    const QByteArray bytes = stored.encoded();
    // A file this large could never be read back: the identity would be lost for good.
    if (bytes.size() >= maximumFileBytes)
        fail(Case::invalidData);
    FileSystem::writeAtomically(identityFilePath(), bytes);
}

CompanionClientIdentity CompanionClientIdentityStore::loadOrCreate(const QString& defaultDisplayName) const
{
    return SharedFileLock(directory_).withLock([&] {
        // Both paths below need the anchor. If fetching it throws, the stored file has not been
        // touched.
        const QByteArray anchor = anchor_();
        if (FileSystem::exists(identityFilePath())) {
            // A file that is damaged, too large or holds an invalid name makes the call throw. It
            // is not replaced, so a read problem never silently gives the device a new identity.
            const Stored stored = readStored();
            if (!stored.identity.isValid())
                fail(Case::invalidData);
            // On a different anchor control falls through, and the stored identity is overwritten
            // by a new one with a new id.
            if (stored.anchor == anchor)
                return stored.identity;
        }
        // A long default name is cut to 80 characters and not refused. The blank test comes after
        // the cut: 80 spaces followed by "Phone" leave only spaces and fail with invalidData.
        const CompanionClientIdentity identity{
            Uuid::random(),
            Text::prefixGraphemes(defaultDisplayName, CompanionClientIdentity::maximumDisplayNameLength)};
        if (CompanionText::isBlank(identity.displayName))
            fail(Case::invalidData);
        writeStored({identity, anchor});
        return identity;
    });
}

CompanionClientIdentity CompanionClientIdentityStore::updateDisplayName(const QString& newName,
                                                                        const QString& defaultDisplayName) const
{
    // Makes sure a file with the current anchor exists. Its lock is released before the next one
    // is taken, so another process may write in between; that is why the file is read and the
    // anchor compared again below.
    loadOrCreate(defaultDisplayName);
    return SharedFileLock(directory_).withLock([&] {
        Stored stored = readStored();
        if (stored.anchor != anchor_())
            fail(Case::identityConflict);
        // Unlike the default name, a new name is trimmed and then refused when it is too long: 81
        // characters give invalidData and the old name stays stored.
        stored.identity.displayName = Text::trimmed(newName);
        if (!stored.identity.isValid())
            fail(Case::invalidData);
        writeStored(stored);
        return stored.identity;
    });
}

QByteArray CompanionClientIdentityStore::keychainAnchor()
{
    FileDeviceSecretStore secrets = FileDeviceSecretStore::standard();
    return keychainAnchor(secrets, BuildSwitches::values());
}

QByteArray CompanionClientIdentityStore::keychainAnchor(DeviceSecretStore& secrets, const QVariantMap& switches)
{
    const auto accessGroup = BuildSwitches::companionKeychainAccessGroup(switches);
    if (!accessGroup)
        fail(Case::storageUnavailable);
    const DeviceSecretItem item{BuildSwitches::companionAnchorService(), QStringLiteral("anchor"), *accessGroup};
    // Only a clear notFound lets the caller create an anchor. Any other failure, or a found item
    // without data, throws, because a new anchor would make loadOrCreate discard the existing
    // identity.
    const auto lookUp = [&]() -> std::optional<QByteArray> {
        const auto found = secrets.lookup(item);
        if (found.status == DeviceSecretStore::LookupStatus::found && found.data)
            return found.data;
        if (found.status == DeviceSecretStore::LookupStatus::notFound)
            return std::nullopt;
        fail(Case::storageUnavailable);
    };
    if (auto existing = lookUp())
        return *existing;
    const QByteArray fresh = Uuid::text(Uuid::random()).toUtf8();
    switch (secrets.add(item, fresh)) {
    case DeviceSecretStore::AddStatus::added: return fresh;
    // Another caller added an anchor after the first lookup. Its value is read and returned in
    // place of fresh, so both callers end up with the same anchor. If it cannot be found now, the
    // call fails.
    case DeviceSecretStore::AddStatus::duplicate:
        if (auto winner = lookUp())
            return *winner;
        break;
    case DeviceSecretStore::AddStatus::failed: break;
    }
    fail(Case::storageUnavailable);
}

}  // namespace pellora
