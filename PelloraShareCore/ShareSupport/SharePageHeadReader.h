#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <bitset>

namespace pellora {

// Keeps the beginning of a page body, up to its head's end. Bytes are taken as if one at a time:
// every 8,192 bytes the newest bytes (with 16 of the previous window) are scanned for the head's
// end ("</head", "<body", "</HEAD", "<BODY"), which ends the reading at that scan point; once
// "og:title", "og:description" and "og:image" have all been seen, 8,192 more bytes are read; and
// reading never goes beyond 1,048,576 bytes. Network chunk boundaries play no part.
class SharePageHeadReader {
public:
    SharePageHeadReader();

    // Takes a chunk; false once the reader wants no more (bytes of the chunk beyond that point are
    // dropped).
    bool append(QByteArrayView chunk);
    bool isDone() const { return done_; }
    const QByteArray& bytes() const { return buffer_; }

private:
    // A scan at the current end of the buffer; true when reading ends.
    bool scan();

    QByteArray buffer_;
    qsizetype lastScanEnd_ = 0;
    bool seekingPrimary_ = true;
    std::bitset<3> primarySeen_;
    qsizetype sizeWhenPrimarySeen_ = 0;
    bool done_ = false;
};

}  // namespace pellora
