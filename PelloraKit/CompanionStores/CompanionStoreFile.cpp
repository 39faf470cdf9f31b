#include "PelloraKit/CompanionStores/CompanionStoreFile.h"

#include "platform/foundation/FileSystem.h"

namespace pellora::CompanionStoreFile {

void write(const JsonValue& document, const QString& path, const JsonWriteOptions& options)
{
    try {
        FileSystem::writeAtomically(path, Json::write(document, options));
    } catch (const std::exception&) {
        throw CompanionStoreFailure(CompanionStoreFailure::Case::persistenceUnavailable);
    }
}

std::optional<QByteArray> read(const QString& path)
{
    try {
        return FileSystem::readFileIfExists(path);
    } catch (const std::exception&) {
        throw CompanionStoreFailure(CompanionStoreFailure::Case::persistenceUnavailable);
    }
}

}  // namespace pellora::CompanionStoreFile
