#pragma once

#include "PelloraKit/CompanionStores/CompanionStoreFailure.h"
#include "platform/foundation/JsonCoding.h"

#include <QString>
#include <optional>

namespace pellora::CompanionStoreFile {

// Writes the document atomically. Any failure is persistenceUnavailable, also a document of more
// than FileSystem::storeFileSizeLimit bytes, which could not be read back.
void write(const JsonValue& document, const QString& path, const JsonWriteOptions& options);
// The file's bytes, absent when there is no file. A file over the size limit is corruptStorage,
// without being read; a symbolic link, or any other failure, is persistenceUnavailable.
std::optional<QByteArray> read(const QString& path);

// Reads "version" first and refuses anything but 1 (unsupportedVersion) before decoding the whole
// Snapshot; any decoding failure is corruptStorage.
template <class Snapshot>
Snapshot decodeVersionOne(const QByteArray& bytes)
{
    try {
        const JsonValue document = Json::parse(bytes);
        const JsonReader in(document);
        if (in.required<qint64>("version") != 1)
            throw CompanionStoreFailure(CompanionStoreFailure::Case::unsupportedVersion);
        return in.decode<Snapshot>();
    } catch (const CompanionStoreFailure&) {
        throw;
    } catch (const std::exception&) {
        throw CompanionStoreFailure(CompanionStoreFailure::Case::corruptStorage);
    }
}

}  // namespace pellora::CompanionStoreFile
