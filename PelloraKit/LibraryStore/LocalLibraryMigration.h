#pragma once

#include "platform/foundation/CaseError.h"

#include <QString>

namespace pellora {

enum class LocalLibraryMigrationErrorCase { sqlite, lockUnavailable };
constexpr std::array<RawName<LocalLibraryMigrationErrorCase>, 2> rawNames(LocalLibraryMigrationErrorCase)
{
    using Case = LocalLibraryMigrationErrorCase;
    return {{{Case::sqlite, "sqlite"}, {Case::lockUnavailable, "lockUnavailable"}}};
}

// The one-time SQLite copy of an existing library store, taken before the store is first opened
// by this version. Holds an exclusive flock on "local-library-v1.lock" for its whole lifetime, so
// a second construction on the same directory (in this or another process) fails at once.
class LocalLibraryMigration {
public:
    class MigrationError final : public CaseError<LocalLibraryMigrationErrorCase> {
    public:
        static MigrationError sqlite(int resultCode) { return MigrationError(Case::sqlite, resultCode); }
        static MigrationError lockUnavailable() { return MigrationError(Case::lockUnavailable, 0); }

        // SQLite's primary result code of the failed step (sqlite only).
        int resultCode() const { return code_; }

        QString typeName() const override { return QStringLiteral("LocalLibraryMigration.MigrationError"); }
        QString debugDescription() const override;

        friend bool operator==(const MigrationError& a, const MigrationError& b)
        {
            return a.errorCase() == b.errorCase() && a.code_ == b.code_;
        }

    private:
        MigrationError(Case errorCase, int code) : CaseError(errorCase), code_(code) {}
        int code_;
    };

    static constexpr const char* lockFileName = "local-library-v1.lock";
    static constexpr const char* backupFileName = "local-library-v1.backup.sqlite";
    static constexpr const char* markerFileName = "local-library-v1.complete";

    // Opens (creating 0600) the lock file beside the store and locks it without waiting; throws
    // MigrationError::lockUnavailable when the file cannot be opened or the lock is held.
    explicit LocalLibraryMigration(const QString& storePath);
    ~LocalLibraryMigration();
    LocalLibraryMigration(const LocalLibraryMigration&) = delete;
    LocalLibraryMigration& operator=(const LocalLibraryMigration&) = delete;

    const QString& storeURL() const { return storeURL_; }
    const QString& backupURL() const { return backupURL_; }
    const QString& markerURL() const { return markerURL_; }
    int lockDescriptor() const { return lockDescriptor_; }

    // Copies the store to the backup through SQLite's online backup (so changes still only in
    // the write-ahead log are included) unless a marker or a backup exists or there is no store.
    // Throws MigrationError::sqlite or the file system's error of moving the copy into place;
    // temporary files are removed on every path.
    void runIfNeeded();

private:
    void copyStore(const QString& temporaryPath) const;

    QString storeURL_;
    QString backupURL_;
    QString markerURL_;
    int lockDescriptor_ = -1;
};

}  // namespace pellora
