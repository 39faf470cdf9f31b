#pragma once

#include "PelloraKit/Diagnostics/ProcessingAttempt.h"

#include <map>

namespace pellora {

namespace ProcessingDiagnosticsRetentionPolicy {
inline constexpr size_t maxAttemptsPerBookmark = 3;
inline constexpr size_t maxBookmarks = 200;
}  // namespace ProcessingDiagnosticsRetentionPolicy

// The body of "processing-diagnostics.json": per bookmark (upper-case UUID text) its newest
// attempts, newest start first. Kept in key order, so ties everywhere resolve the same way.
struct ProcessingDiagnosticsFile {
    static constexpr qint64 currentSchemaVersion = 1;

    qint64 schemaVersion = currentSchemaVersion;
    std::map<QString, std::vector<ProcessingAttempt>> bookmarks{};

    static ProcessingDiagnosticsFile fromJson(const JsonReader& in);
    JsonValue toJson() const;
    friend bool operator==(const ProcessingDiagnosticsFile&, const ProcessingDiagnosticsFile&) = default;
};

}  // namespace pellora
