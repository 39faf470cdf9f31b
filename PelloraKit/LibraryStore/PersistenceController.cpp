/*
 * Opens the record store behind the library, choosing between an in-memory store, a file in the
 * default directory and a file in the app-group container. The constructor takes its directories
 * and schema from the Environment and falls back to the functions here for what is left unset.
 * Only the shared mode goes through LocalLibraryMigration, in a fixed order: lock, backup, open,
 * marker. A failure at any step leaves the constructor by exception, so no controller exists
 * without an open container.
 */
#include "PelloraKit/LibraryStore/PersistenceController.h"

#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/BookmarkNote.h"
#include "PelloraKit/Library/SavedCategory.h"
#include "PelloraKit/Library/Tag.h"
#include "PelloraKit/LibraryServices/BookmarkActivityEvent.h"
#include "PelloraKit/LibraryStore/LocalLibraryMigration.h"
#include "PelloraShareCore/Configuration/AppGroupConstants.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/StandardPaths.h"

namespace pellora {

namespace {

std::optional<QString> systemAppGroupDirectory()
{
    const QString directory = StandardPaths::fromEnvironment().appGroupContainer();
    try {
        FileSystem::createDirectories(directory, FileSystem::DirectoryPermissions::OwnerOnly);
    } catch (const Error&) {
        // An absent value lets the constructor report the missing container as its own error
        // instead of a file system one.
        return std::nullopt;
    }
    return directory;
}

QString systemDefaultStoreDirectory()
{
    const QString directory = StandardPaths::fromEnvironment().applicationSupport();
    // Unlike in the app-group lookup, a failure here is not caught and reaches the constructor's
    // caller.
    FileSystem::createDirectories(directory, FileSystem::DirectoryPermissions::OwnerOnly);
    return directory;
}

}  // namespace

QString PersistenceControllerError::debugDescription() const
{
    return QStringLiteral("PersistenceControllerError.appGroupContainerUnavailable(\"%1\")").arg(groupIdentifier_);
}

Schema PersistenceController::schema()
{
    return Schema({&Bookmark::recordType(), &Tag::recordType(), &SavedCategory::recordType(),
                   &BookmarkActivityEvent::recordType(), &BookmarkNote::recordType()},
                  QVersionNumber(1, 0, 0));
}

PersistenceController::PersistenceController(bool inMemory, bool useAppGroup)
    : PersistenceController(inMemory, useAppGroup, Environment{})
{}

PersistenceController::PersistenceController(bool inMemory, bool useAppGroup, Environment environment)
{
    std::optional<QString> groupDirectory;
    // Resolved for the shared mode alone, so the other two modes do not create the app-group
    // directory.
    if (!inMemory && useAppGroup)
        groupDirectory = environment.appGroupDirectory ? environment.appGroupDirectory() : systemAppGroupDirectory();

    Schema librarySchema = environment.schema ? *environment.schema : schema();

    if (inMemory) {
        container_ = ModelContainer::open(std::move(librarySchema), ModelConfiguration::memory());
        return;
    }
    if (!useAppGroup) {
        const QString directory
            = environment.defaultStoreDirectory ? environment.defaultStoreDirectory() : systemDefaultStoreDirectory();
        container_ = ModelContainer::open(std::move(librarySchema),
                                          ModelConfiguration::file(directory + QStringLiteral("/default.store")));
        return;
    }

    if (!groupDirectory)
        throw PersistenceControllerError::appGroupContainerUnavailable(AppGroupConstants::appGroupIdentifier());
    const QString storePath = *groupDirectory + QLatin1Char('/') + QLatin1String(AppGroupConstants::storeName);

    // Held until this constructor returns or throws: the destructor unlocks and closes.
    LocalLibraryMigration migration(storePath);
    // Must come before the open, so that the copy holds the store as it was until then.
    migration.runIfNeeded();
    auto container = ModelContainer::open(std::move(librarySchema), ModelConfiguration::file(storePath));
    // Reached only once the store has opened, so a failed open leaves no new marker. If this write
    // throws, the constructor fails too.
    if (!FileSystem::exists(migration.markerURL()))
        FileSystem::writeAtomically(migration.markerURL(), QByteArrayLiteral("1\n"));
    container_ = std::move(container);
}

}  // namespace pellora
