#pragma once

#include "PelloraKit/Diagnostics/ProcessingDiagnosticsFile.h"

#include <QSet>
#include <mutex>

namespace pellora {

class StandardPaths;

// Keeps the finished attempts of the most recently processed bookmarks in
// "processing-diagnostics.json": at most 3 per bookmark and 200 bookmarks. The file is read once,
// on first use; from then on memory is the truth and every change rewrites the file atomically.
// Thread-safe: operations run one at a time under the store's lock. Only exportData() and
// defaultDirectory() throw.
//
// The file is at most maximumFileBytes: the retention limits keep 600 attempts, a few KB each (a
// phase's final URL is the longest text in one), so 16 MiB leaves them 27 KB apiece. A larger file
// is not read (it counts as unreadable and the store starts empty); a change that would write one
// is logged and leaves the file as it was, memory staying the truth.
class ProcessingDiagnosticsStore {
public:
    static inline const QString fileName = QStringLiteral("processing-diagnostics.json");
    static constexpr qint64 maximumFileBytes = qint64(16) << 20;

    // <Application Support>/Diagnostics; creates Application Support when missing, not
    // "Diagnostics". Throws FileSystemError when it cannot be had.
    static QString defaultDirectory(const StandardPaths& paths);
    // The default directory, or "Diagnostics" in this user's private temporary directory when
    // there is none (never a fixed name in the shared /tmp).
    static QString defaultDirectoryOrFallback(const StandardPaths& paths);

    explicit ProcessingDiagnosticsStore(const QString& directory);

    const QString& filePath() const { return filePath_; }

    void append(const ProcessingAttempt& attempt);
    std::vector<ProcessingAttempt> attempts(const QUuid& bookmarkID) const;
    // Newest start first across all bookmarks; a negative limit counts as 0.
    std::vector<ProcessingAttempt> recentAttempts(qint64 limit) const;
    // Keeps only the given bookmarks; writes only when something was removed.
    void retainAttempts(const QSet<QUuid>& bookmarkIDs);
    // The whole file, pretty-printed with sorted keys. Throws EncodingError.
    QByteArray exportData() const;

private:
    ProcessingDiagnosticsFile& loadedFile() const;
    void write(const ProcessingDiagnosticsFile& file) const;

    QString filePath_;
    mutable std::mutex mutex_;
    mutable std::optional<ProcessingDiagnosticsFile> file_;
};

}  // namespace pellora
