#pragma once

#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

namespace pellora {

// An address split by RFC 3986 into its components, each kept as written (percent-encoded), and
// joined again. This is the one parser and serialiser behind URL identity keys and the URL tests of
// the share path, so every device makes the same keys.
//
// Parsing rules:
// - scheme: a letter followed by letters, digits, "+", "-", "." and then ":"; text without one is a
//   relative reference (no scheme).
// - authority: present after "//", up to the next "/", "?" or "#"; user info is what precedes its
//   last "@" (user before the first ":", password after it); the port is the digits after the last
//   ":" that is outside brackets ("[v6]" hosts). A port that is not all digits refuses the text.
// - path up to "?" or "#", query after "?" up to "#", fragment after "#". "?" alone gives an empty
//   query, "#" alone an empty fragment.
// - refused: text with a space, a control character, one of "\"<>\\^`{|}", or a "%" not followed by
//   two hexadecimal digits, and a second "#". Characters beyond ASCII are accepted as they are.
//
// Encoding rules of the setters below (upper-case hexadecimal, UTF-8 bytes):
// - path: every byte outside unreserved, sub-delims, ":", "@" and "/" is escaped;
// - query items: every byte outside unreserved and "!$'()*,;:@/?" is escaped, so "&", "=", "+",
//   "#" and "%" inside a name or value are always escaped.
class UrlComponents {
public:
    struct QueryItem {
        QString name;
        std::optional<QString> value;  // absent when the item was written without "="
    };

    static std::optional<UrlComponents> parse(QStringView text);

    std::optional<QString> scheme;
    std::optional<QString> userInfo;
    std::optional<QString> host;  // absent without an authority; may be empty with one
    std::optional<QString> port;
    QString percentEncodedPath;
    std::optional<QString> percentEncodedQuery;
    std::optional<QString> fragment;

    // User and password from the user info (each may be empty when present).
    std::optional<QString> user() const;
    std::optional<QString> password() const;
    bool hasNonEmptyHost() const { return host && !host->isEmpty(); }

    // The path with its escapes decoded; absent when an escape does not decode to UTF-8.
    std::optional<QString> path() const;
    void setPath(const QString& decodedPath);

    // Items split on "&", names from values on the first "="; absent without a query, empty for an
    // empty query, absent as a whole when an escape does not decode to UTF-8.
    std::optional<std::vector<QueryItem>> queryItems() const;
    void setQueryItems(const std::vector<QueryItem>& items);

    // The address text; absent when the components cannot form one (a path that does not begin
    // with "/" after an authority, or one beginning with "//" without).
    std::optional<QString> string() const;

    static std::optional<QString> percentDecoded(QStringView text);

    // This reference resolved against `base` by RFC 3986 section 5.2 (strict: a reference with a
    // scheme is taken as it is, dot segments removed). Absent when `base` has no scheme.
    std::optional<UrlComponents> resolved(const UrlComponents& base) const;
    // The text of `reference` resolved against `base`; absent when either does not parse, the base
    // has no scheme, or the result cannot be written.
    static std::optional<QString> resolve(QStringView reference, QStringView base);
    // RFC 3986 section 5.2.4: "." and ".." segments removed from a path.
    static QString removingDotSegments(QStringView path);
};

}  // namespace pellora
