#pragma once

#include "PelloraKit/CompanionRecords/CompanionJob.h"
#include "PelloraShareCore/Identity/ShareCompanionIntake.h"

#include <QString>
#include <QUuid>
#include <map>
#include <vector>

namespace pellora {

// Keeps the article title of every bookmark with companion work still in view, so that titles
// outlive the job inputs the retention sweep removes. "request-titles.json" is a flat array
// alternating bookmark id and title; the file is a rebuildable cache.
class CompanionRequestTitleStore {
public:
    static constexpr const char* fileName = "request-titles.json";
    static constexpr qsizetype maximumTitleLength = 512;

    // Creates the account directory owner-only (it also holds article text in other files).
    // Throws CompanionStoreFailure(invalidAccountScope) or the file system's error.
    CompanionRequestTitleStore(const QString& baseDirectory, const QString& accountScope);

    const QString& destination() const { return destination_; }

    // Drops the titles of bookmarks no longer among the jobs or intakes, takes the titles of jobs
    // that still carry their input, then those of the intakes, writes the file and returns the map.
    // A file that does not decode counts as empty and is overwritten. Read, encode and write
    // errors are thrown unchanged.
    std::map<QUuid, QString> refresh(const std::vector<CompanionJob>& jobs,
                                     const std::vector<ShareCompanionIntake>& intakes) const;

private:
    QString destination_;
};

}  // namespace pellora
