/*
 * Covers how a client identity is created, reloaded, renamed and tied to an anchor held in the
 * device's secret store. The store takes a directory and a callable that yields the anchor, so the
 * tests can pass a fixed anchor, a changing one, one that throws, or the real lookup in a secret
 * store. The identity file records the anchor next to the identity, and a file whose anchor no
 * longer matches gives way to a new identity. Damaged files, refused names and failing anchors
 * must leave the disk as it was, which is why many tests compare the file's bytes afterwards.
 */
#include "PelloraShareCore/Identity/CompanionClientIdentityStore.h"

#include "PelloraShareCore/AppGroup/SharedCompanionStoreError.h"
#include "PelloraShareCore/Configuration/BuildSwitches.h"
#include "platform/foundation/FileSystem.h"
#include "platform/system/FileDeviceSecretStore.h"
#include "platform/system/MemoryDeviceSecretStore.h"
#include "tests/fixtures/PelloraShareCore/StoreFailure.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>

namespace pellora {
namespace {

using Case = SharedCompanionStoreError::Case;
using test::storeFailure;

// The group named here has to equal the one in the DeviceSecretItem that the restart test removes,
// or that removal would address another item.
const QVariantMap switches{{QStringLiteral("CompanionKeychainAccessGroup"), QStringLiteral("test.group")}};

// A store whose anchor comes from a file-backed device secret store, as after a restart.
struct Device {
    test::ScratchDirectory scratch;
    // Declared after scratch because its initialiser calls scratch.file; members are initialised
    // in declaration order.
    QString machineId = scratch.file(QStringLiteral("machine-id"));
    Device() { FileSystem::writeAtomically(machineId, "0123456789abcdef\n"); }
    FileDeviceSecretStore secrets() const
    {
        return FileDeviceSecretStore(scratch.file(QStringLiteral("state")), machineId);
    }
    // Builds a new store per call, and the callable opens a new secret store each time it runs, so
    // whatever survives between two calls came from disk. The callable captures this, so a
    // returned store must not outlive its Device.
    CompanionClientIdentityStore store() const
    {
        return CompanionClientIdentityStore(scratch.file(QStringLiteral("group/CompanionDevice")), [this] {
            FileDeviceSecretStore s = secrets();
            return CompanionClientIdentityStore::keychainAnchor(s, switches);
        });
    }
    QString identityFile() const { return scratch.file(QStringLiteral("group/CompanionDevice/identity.json")); }
};

TEST(CompanionClientIdentityStore, IdentitySurvivesRestartAndIsRecreatedOnlyWithoutItsAnchor)
{
    Device device;
    const CompanionClientIdentity first = device.store().loadOrCreate(QStringLiteral("iPhone"));
    EXPECT_EQ(first.displayName, QStringLiteral("iPhone"));
    const QByteArray written = FileSystem::readFile(device.identityFile());

    // The stored name wins over the default passed here, and a plain load must not rewrite the
    // file.
    const CompanionClientIdentity again = device.store().loadOrCreate(QStringLiteral("Other"));
    EXPECT_EQ(again, first);
    EXPECT_EQ(FileSystem::readFile(device.identityFile()), written);

    // Service, account and group together address the anchor that keychainAnchor stored. Once it
    // is gone, the next load makes a new anchor that does not match the one in the identity file,
    // so both the id and the name are replaced.
    const DeviceSecretItem item{BuildSwitches::companionAnchorService(), QStringLiteral("anchor"),
                                QStringLiteral("test.group")};
    ASSERT_TRUE(device.secrets().remove(item));
    const CompanionClientIdentity replaced = device.store().loadOrCreate(QStringLiteral("Fresh"));
    EXPECT_NE(replaced.id, first.id);
    EXPECT_EQ(replaced.displayName, QStringLiteral("Fresh"));

    // Another machine id: the anchor is not found there either.
    FileSystem::writeAtomically(device.machineId, "fedcba9876543210\n");
    EXPECT_NE(device.store().loadOrCreate(QStringLiteral("Moved")).id, replaced.id);
}

TEST(CompanionClientIdentityStore, DefaultNamesAndStoredNames)
{
    test::ScratchDirectory scratch;
    const CompanionClientIdentityStore store(scratch.path(), [] { return QByteArray("anchor-a"); });
    // A blank default name is refused before anything reaches the disk.
    EXPECT_EQ(storeFailure([&] { store.loadOrCreate(QStringLiteral("   ")); }), Case::invalidData);
    EXPECT_FALSE(FileSystem::exists(scratch.file(QStringLiteral("identity.json"))));
    // A default name that is too long is cut, here from 100 to 80 characters, whereas a rename to
    // 81 characters is refused.
    EXPECT_EQ(store.loadOrCreate(QString(100, u'n')).displayName, QString(80, u'n'));

    // The anchor matches the store's, so the 81-character name is the sole reason for the refusal.
    // A stored name is not cut as a default name is, and the file keeps its bytes.
    CompanionClientIdentityStore::Stored tooLong{{QUuid::createUuid(), QString(81, u'x')}, QByteArray("anchor-a")};
    FileSystem::writeAtomically(scratch.file(QStringLiteral("identity.json")), tooLong.encoded());
    EXPECT_EQ(storeFailure([&] { store.loadOrCreate(QStringLiteral("iPhone")); }), Case::invalidData);
    EXPECT_EQ(FileSystem::readFile(scratch.file(QStringLiteral("identity.json"))), tooLong.encoded());

    FileSystem::writeAtomically(scratch.file(QStringLiteral("identity.json")), "{not json");
    EXPECT_ANY_THROW(store.loadOrCreate(QStringLiteral("iPhone")));
    EXPECT_EQ(FileSystem::readFile(scratch.file(QStringLiteral("identity.json"))), "{not json");
    // An empty file counts as damaged data, not as a missing file that may be created afresh.
    FileSystem::writeAtomically(scratch.file(QStringLiteral("identity.json")), QByteArray());
    EXPECT_EQ(storeFailure([&] { store.loadOrCreate(QStringLiteral("iPhone")); }), Case::invalidData);
}

TEST(CompanionClientIdentityStore, RenameTrimsRefusesAndNeverMakesAnUnreadableFile)
{
    test::ScratchDirectory scratch;
    const CompanionClientIdentityStore store(scratch.path(), [] { return QByteArray("anchor-a"); });
    const CompanionClientIdentity created = store.loadOrCreate(QStringLiteral("iPhone"));
    // The second argument is the default name for an identity that has to be created first; here
    // one exists, so it has no effect. The id survives the rename and the padding does not.
    const CompanionClientIdentity renamed
        = store.updateDisplayName(QStringLiteral("  Kitchen  "), QStringLiteral("iPhone"));
    EXPECT_EQ(renamed.id, created.id);
    EXPECT_EQ(renamed.displayName, QStringLiteral("Kitchen"));
    EXPECT_EQ(storeFailure([&] { store.updateDisplayName(QString(81, u'x'), QStringLiteral("iPhone")); }),
              Case::invalidData);

    // 80 characters of heavy combining marks: valid by count, but the file would pass 4096 bytes.
    const QString heavy = (QStringLiteral("a") + QString(30, QChar(0x0301))).repeated(80);
    const QByteArray before = FileSystem::readFile(scratch.file(QStringLiteral("identity.json")));
    // Each character is one letter plus 30 marks of two UTF-8 bytes, 61 bytes in all, so 80 of
    // them take 4880 bytes before any JSON is added.
    EXPECT_EQ(storeFailure([&] { store.updateDisplayName(heavy, QStringLiteral("iPhone")); }), Case::invalidData);
    EXPECT_EQ(FileSystem::readFile(scratch.file(QStringLiteral("identity.json"))), before);
    EXPECT_EQ(store.loadOrCreate(QStringLiteral("iPhone")), renamed);
}

TEST(CompanionClientIdentityStore, RenameAfterTheFileWasReplacedBetweenLocksIsAConflict)
{
    test::ScratchDirectory scratch;
    // The anchor changes between the load and the rename, as when another process replaced the
    // file in between.
    auto calls = std::make_shared<int>(0);
    // The counter is held through a shared pointer, so copies of the callable count together. The
    // first call, made while the identity is loaded or created, sees "first"; the rename then sees
    // "second" and finds a file that is not its own.
    const CompanionClientIdentityStore store(scratch.path(),
                                             [calls] { return QByteArray(++*calls == 1 ? "first" : "second"); });
    EXPECT_EQ(storeFailure([&] { store.updateDisplayName(QStringLiteral("New"), QStringLiteral("iPhone")); }),
              Case::identityConflict);
    // The file still holds the default name from the creation step, which shows that the refused
    // rename wrote nothing.
    EXPECT_EQ(CompanionClientIdentityStore::Stored::decode(
                  FileSystem::readFile(scratch.file(QStringLiteral("identity.json"))))
                  .identity.displayName,
              QStringLiteral("iPhone"));
}

TEST(CompanionClientIdentityStore, AnchorFromDeviceSecrets)
{
    MemoryDeviceSecretStore secrets;
    const QByteArray anchor = CompanionClientIdentityStore::keychainAnchor(secrets, switches);
    EXPECT_EQ(anchor.size(), 36);
    // A second lookup returns the stored anchor; a new one here would orphan the identity file
    // written with the first.
    EXPECT_EQ(CompanionClientIdentityStore::keychainAnchor(secrets, switches), anchor);

    MemoryDeviceSecretStore racing;
    // Makes the next add lose to another writer. The winner's value has to be returned, not the
    // one this call tried to add, or two processes would hold different anchors.
    racing.loseNextAddTo("WINNER");
    EXPECT_EQ(CompanionClientIdentityStore::keychainAnchor(racing, switches), QByteArray("WINNER"));

    MemoryDeviceSecretStore failing;
    failing.setFailing(true, false);
    EXPECT_EQ(storeFailure([&] { CompanionClientIdentityStore::keychainAnchor(failing, switches); }),
              Case::storageUnavailable);

    // Missing, with a placeholder left unexpanded, or not a string: such a group is refused before
    // the secret store is consulted, as the lookup count of zero shows.
    for (const QVariantMap& bad :
         {QVariantMap{}, QVariantMap{{QStringLiteral("CompanionKeychainAccessGroup"), QString()}},
          QVariantMap{{QStringLiteral("CompanionKeychainAccessGroup"), QStringLiteral("a.$(TEAM).b")}},
          QVariantMap{{QStringLiteral("CompanionKeychainAccessGroup"), true}}}) {
        MemoryDeviceSecretStore untouched;
        EXPECT_EQ(storeFailure([&] { CompanionClientIdentityStore::keychainAnchor(untouched, bad); }),
                  Case::storageUnavailable);
        EXPECT_EQ(untouched.lookupCount(), 0);
    }
}

TEST(CompanionClientIdentityStore, UnreadableFileIsStorageUnavailableAndStaysInPlace)
{
    // Its anchor equals the one the store uses below, so following the link would yield a usable
    // identity. The refusal is therefore due to the link itself.
    const CompanionClientIdentityStore::Stored valid{{QUuid::createUuid(), QStringLiteral("iPhone")},
                                                     QByteArray("anchor-a")};
    struct Form {
        const char* name;
        std::function<void(const QString& directory, const QString& file)> make;
    };
    const Form forms[] = {
        {"directory",
         [](const QString&, const QString& file) {
             FileSystem::createDirectories(file, FileSystem::DirectoryPermissions::Default);
         }},
        {"link to a valid file",
         [&](const QString& directory, const QString& file) {
             FileSystem::writeAtomically(directory + QStringLiteral("/elsewhere.json"), valid.encoded());
             // An ASSERT inside a lambda returns from that lambda alone; the loop below still goes
             // on to its checks.
             ASSERT_TRUE(QFile::link(directory + QStringLiteral("/elsewhere.json"), file));
         }},
        {"dangling link",
         [](const QString& directory, const QString& file) {
             ASSERT_TRUE(QFile::link(directory + QStringLiteral("/missing.json"), file));
         }},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        test::ScratchDirectory scratch;
        const QString file = scratch.file(QStringLiteral("identity.json"));
        form.make(scratch.path(), file);
        const CompanionClientIdentityStore store(scratch.path(), [] { return QByteArray("anchor-a"); });
        EXPECT_EQ(storeFailure([&] { store.loadOrCreate(QStringLiteral("iPhone")); }), Case::storageUnavailable);
        EXPECT_EQ(storeFailure([&] { store.updateDisplayName(QStringLiteral("New"), QStringLiteral("iPhone")); }),
                  Case::storageUnavailable);
        // The dangling link has to count as existing too. The next line then makes sure that no
        // regular file has taken the place of the directory or link.
        EXPECT_TRUE(FileSystem::exists(file));
        EXPECT_TRUE(QFileInfo(file).isSymLink() || QFileInfo(file).isDir());
    }
}

TEST(CompanionClientIdentityStore, AnchorFailureWritesNothing)
{
    test::ScratchDirectory scratch;
    // The return type is spelled out because a lambda that only throws would be deduced to return
    // void.
    const CompanionClientIdentityStore store(
        scratch.path(), []() -> QByteArray { throw SharedCompanionStoreError(Case::storageUnavailable); });
    EXPECT_EQ(storeFailure([&] { store.loadOrCreate(QStringLiteral("iPhone")); }), Case::storageUnavailable);
    EXPECT_FALSE(FileSystem::exists(scratch.file(QStringLiteral("identity.json"))));
}

}  // namespace
}  // namespace pellora
