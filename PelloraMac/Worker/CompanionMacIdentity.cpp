/*
 * Settles on one id for this Mac from two places, a small file and a settings key, and makes both
 * agree. The file wins when it holds a readable id; otherwise the settings' id, or a new random
 * one, is written to the file first and then to the key.
 */
#include "PelloraMac/Worker/CompanionMacIdentity.h"

#include "PelloraMac/Worker/CompanionMacWorker.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/TypedDefaults.h"
#include "platform/foundation/Uuid.h"

#include <cerrno>

namespace pellora::CompanionMacIdentity {

namespace {

PELLORA_LOGGING_CATEGORY(lcCompanion, "Companion")

// An id's text and a line end; nothing bigger is read.
constexpr qint64 maximumFileBytes = 256;

}  // namespace

QUuid settle(const QString& stateDirectory, TypedDefaults& defaults)
{
    const QString path = stateDirectory + u'/' + QString::fromLatin1(fileName);
    const QString key = QString::fromLatin1(CompanionMacWorker::macIDKey);
    const std::optional<QString> setting = defaults.stringValue(key);
    // A settings text that is no id counts as absent, so it is replaced below without the warning
    // about two differing ids.
    const std::optional<QUuid> fromSetting = setting ? Uuid::parse(*setting) : std::nullopt;

    std::optional<QUuid> fromFile;
    std::optional<QByteArray> stored;
    // A read error is only logged and then treated like a missing file. Failing to write, in
    // contrast, ends the call with an exception.
    try {
        stored = FileSystem::readFileIfExists(path, maximumFileBytes);
    } catch (const FileSystemError& failure) {
        qCWarning(lcCompanion).noquote() << "The Mac's id file cannot be read; it is written again:"
                                         << failure.debugDescription();
    }
    if (stored)
        fromFile = Uuid::parse(QString::fromLatin1(stored->trimmed()));
    if (stored && !fromFile)
        qCWarning(lcCompanion) << "The Mac's id file holds no id; it is written again";

    QUuid id;
    if (fromFile) {
        id = *fromFile;
    } else {
        id = fromSetting.value_or(Uuid::random());
        FileSystem::createDirectories(stateDirectory, FileSystem::DirectoryPermissions::OwnerOnly);
        FileSystem::writeAtomically(path, Uuid::text(id).toLatin1() + '\n', mode_t(0600));
    }
    // An empty optional compares unequal to any id, so a missing key is written here too.
    if (fromSetting != id) {
        if (fromSetting)
            qCWarning(lcCompanion) << "The settings named another Mac id than the id file; the id file's is kept";
        // The worker reads the key and not this return value, so a key that could not be written
        // must not pass unnoticed.
        if (!defaults.set(key, Uuid::text(id)))
            throw FileSystemError(QStringLiteral("write"), defaults.filePath(), EACCES);
    }
    return id;
}

}  // namespace pellora::CompanionMacIdentity
