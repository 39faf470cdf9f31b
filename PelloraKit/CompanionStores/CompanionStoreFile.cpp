/*
 * Reads and writes whole store files within one size limit, turning lower-level errors into
 * CompanionStoreFailure so that callers handle a single error type.
 */
#include "PelloraKit/CompanionStores/CompanionStoreFile.h"

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"

namespace pellora::CompanionStoreFile {

void write(const JsonValue& document, const QString& path, const JsonWriteOptions& options)
{
    try {
        const QByteArray bytes = Json::write(document, options);
        // Checked before the file is touched, so the previous contents survive a document that has
        // grown too large.
        if (bytes.size() > FileSystem::storeFileSizeLimit)
            throw CompanionStoreFailure(CompanionStoreFailure::Case::persistenceUnavailable);
        FileSystem::writeAtomically(path, bytes);
    } catch (const std::exception&) {
        throw CompanionStoreFailure(CompanionStoreFailure::Case::persistenceUnavailable);
    }
}

std::optional<QByteArray> read(const QString& path)
{
    try {
        return FileSystem::readFileIfExists(path, FileSystem::storeFileSizeLimit);
    } catch (const FileSystemError& error) {
        // Size is the one read error blamed on the contents; the others say nothing about them and
        // become persistenceUnavailable.
        if (error.errorCase() == FileSystemError::Case::fileTooLarge)
            throw CompanionStoreFailure(CompanionStoreFailure::Case::corruptStorage);
        throw CompanionStoreFailure(CompanionStoreFailure::Case::persistenceUnavailable);
    } catch (const std::exception&) {
        throw CompanionStoreFailure(CompanionStoreFailure::Case::persistenceUnavailable);
    }
}

}  // namespace pellora::CompanionStoreFile
