#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace pellora {

// The final head of one response (informational 1xx heads are skipped).
struct UrlResponseHead {
    int status = 0;
    // Header fields as received, in order; folded continuation lines joined to their field.
    std::vector<std::pair<QByteArray, QByteArray>> fields;

    // One line of the head after the status line, its line end ("\r\n" or "\n") included or not:
    // "Name: value" adds a field (both trimmed), a line that starts with a space or a tab continues
    // the last field's value, and anything else (no name before a colon) is ignored.
    void addFieldLine(QByteArrayView line);

    // The first field of that name (compared without case), its value trimmed; absent when none.
    std::optional<QByteArray> field(const QByteArray& name) const;
    // Content-Length when the body is not chunked and the value is a plain decimal number.
    std::optional<qint64> declaredLength() const;
    // The MIME type of Content-Type: the text before ";", trimmed, lower-cased; absent when empty.
    std::optional<QString> mimeType() const;
    // The charset parameter of Content-Type, without its double quotes; absent when none.
    std::optional<QString> charset() const;
};

}  // namespace pellora
