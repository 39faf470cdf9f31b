#pragma once

#include <QString>

namespace pellora::BookmarkURLIdentity {

// The key by which two addresses count as the same page: scheme and host lower-cased, fragment
// dropped, an empty path as "/", one trailing "/" removed, tracking query items removed and the
// rest sorted. Never fails: text that is no address with a host comes back trimmed.
QString normalize(const QString& address);

}  // namespace pellora::BookmarkURLIdentity
