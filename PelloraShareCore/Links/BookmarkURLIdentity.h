#pragma once

#include <QString>

namespace pellora {

// The key by which two bookmarks, shared items or companion requests are taken to point at the
// same article: the address with its variant forms removed.
//
// normalize(address): trims (Text::trimmed), parses with UrlComponents (whose percent-encoding
// rules every device shares) and gives the trimmed text back unchanged when it does not parse or
// has no host. Otherwise: scheme and host lower-cased (Unicode default mapping), fragment removed,
// an empty path becomes "/", one trailing "/" of a longer path removed (on the decoded path,
// re-encoded by UrlComponents), query items whose lower-cased name begins with "utm_" or is one of
// the tracking parameters dropped, the rest sorted stably by name then value (no value sorts as
// "") in NFC scalar order, and an empty query removed with its "?". User info and port stay as
// written. A path or query whose escapes are not UTF-8 gives the trimmed text back.
// Pure and thread-safe; never fails.
namespace BookmarkURLIdentity {

QString normalize(const QString& address);
// One of the 17 tracking parameters, or a "utm_" name, compared lower-cased.
bool isTrackingParameter(const QString& name);

}  // namespace BookmarkURLIdentity

}  // namespace pellora
