#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"
#include "platform/records/ModelContainer.h"
#include "platform/records/Schema.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace pellora {

class PersistenceControllerError final : public Error {
public:
    enum class Case { appGroupContainerUnavailable };
    friend constexpr std::array<RawName<Case>, 1> rawNames(Case)
    {
        return {{{Case::appGroupContainerUnavailable, "appGroupContainerUnavailable"}}};
    }

    static PersistenceControllerError appGroupContainerUnavailable(QString groupIdentifier)
    {
        return PersistenceControllerError(std::move(groupIdentifier));
    }

    Case errorCase() const { return Case::appGroupContainerUnavailable; }
    const QString& groupIdentifier() const { return groupIdentifier_; }

    QString typeName() const override { return QStringLiteral("PersistenceControllerError"); }
    QString caseName() const override { return toRaw(errorCase()); }
    QString debugDescription() const override;

private:
    explicit PersistenceControllerError(QString groupIdentifier) : groupIdentifier_(std::move(groupIdentifier)) {}
    QString groupIdentifier_;
};

// Owns the library's store container. In the shared mode the store lives in the app-group
// container and, before it is first opened, is copied once to a backup under an exclusive lock
// (LocalLibraryMigration); the lock is held only while the controller is being built.
class PersistenceController {
public:
    // What the platform would decide; tests replace it.
    struct Environment {
        // The app-group container directory, absent when it cannot be resolved. Default: the
        // XDG app-group container, created owner-only.
        std::function<std::optional<QString>()> appGroupDirectory;
        // Where the store lives with neither memory nor app group. Default: Application Support.
        std::function<QString()> defaultStoreDirectory;
        // Default: the library schema.
        std::optional<Schema> schema;
    };

    // Throws PersistenceControllerError, LocalLibraryMigration::MigrationError, FileSystemError
    // (moving the backup, writing the marker) or the record store's error of opening the store.
    PersistenceController(bool inMemory, bool useAppGroup);
    PersistenceController(bool inMemory, bool useAppGroup, Environment environment);

    // Version 1.0.0: Bookmark, Tag, SavedCategory, BookmarkActivityEvent, BookmarkNote.
    static Schema schema();

    const std::shared_ptr<ModelContainer>& container() const { return container_; }
    bool isCloudEnabled() const { return false; }

private:
    std::shared_ptr<ModelContainer> container_;
};

}  // namespace pellora
