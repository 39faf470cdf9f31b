/*
 * Carries bookmark titles from one refresh to the next through a per-account JSON file. The
 * constructor only fixes the path and prepares the directory; refresh does the whole cycle of
 * reading, pruning, overlaying current titles and writing back. No titles are held in the object
 * between calls, so the file is the sole carrier of a title whose job has lost its input.
 */
#include "PelloraKit/CompanionStores/CompanionRequestTitleStore.h"

#include "PelloraKit/CompanionStores/CompanionScopeDirectory.h"
#include "PelloraKit/Library/UuidKeyedArray.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/Text.h"

#include <set>

namespace pellora {

CompanionRequestTitleStore::CompanionRequestTitleStore(const QString& baseDirectory, const QString& accountScope)
{
    const QString directory = CompanionScopeDirectory::path(baseDirectory, accountScope);
    CompanionScopeDirectory::createOwnerOnly(directory);
    destination_ = directory + QLatin1Char('/') + QLatin1String(fileName);
}

std::map<QUuid, QString> CompanionRequestTitleStore::refresh(const std::vector<CompanionJob>& jobs,
                                                             const std::vector<ShareCompanionIntake>& intakes) const
{
    std::map<QUuid, QString> titles;
    std::optional<QByteArray> bytes;
    try {
        bytes = FileSystem::readFileIfExists(destination_, FileSystem::storeFileSizeLimit);
    } catch (const FileSystemError& error) {
        // An oversized file leaves bytes unset, so it is handled like a missing one and replaced
        // by the write below.
        if (error.errorCase() != FileSystemError::Case::fileTooLarge)
            throw;
    }
    if (bytes) {
        try {
            const JsonValue document = Json::parse(*bytes);
            titles = UuidKeyedArray::decode<QString>(JsonReader(document));
        } catch (const DecodingError&) {
            // Only a cache: rebuilt from the jobs and intakes below rather than blocking every refresh.
            titles.clear();
        }
    }
    std::set<QUuid> live;
    for (const CompanionJob& job : jobs)
        live.insert(job.bookmarkID);
    for (const ShareCompanionIntake& intake : intakes)
        live.insert(intake.bookmarkID());
    // Jobs count as live even without input, which is what lets their stored title survive this
    // step.
    std::erase_if(titles, [&](const auto& entry) { return !live.contains(entry.first); });
    for (const CompanionJob& job : jobs)
        if (job.input)
            titles[job.bookmarkID] = Text::prefixGraphemes(job.input->title, maximumTitleLength);
    // Running last makes an intake's title win over a job's for the same bookmark.
    for (const ShareCompanionIntake& intake : intakes)
        titles[intake.bookmarkID()] = Text::prefixGraphemes(intake.title(), maximumTitleLength);
    // Every reload refreshes the titles; an unchanged file is not rewritten.
    const QByteArray encoded = Json::write(UuidKeyedArray::encode(titles));
    // Unset bytes differ from any encoding, so a missing file is created even when the map is
    // empty.
    if (bytes != encoded)
        FileSystem::writeAtomically(destination_, encoded);
    return titles;
}

}  // namespace pellora
