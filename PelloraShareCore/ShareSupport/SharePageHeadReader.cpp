/*
 * Collects a page body in slices that end at scan points or at the byte cap, so a result depends
 * on the bytes and not on how they arrive. append fills the buffer and calls scan at each scan
 * point; scan's answer becomes done_, after which further chunks add nothing.
 */
#include "PelloraShareCore/ShareSupport/SharePageHeadReader.h"

#include "PelloraShareCore/ShareSupport/SharePageMetadataFetchPolicy.h"

#include <algorithm>

namespace pellora {

using Policy = SharePageMetadataFetchPolicy;

SharePageHeadReader::SharePageHeadReader()
{
    buffer_.reserve(Policy::initialBufferCapacity);
}

bool SharePageHeadReader::append(QByteArrayView chunk)
{
    qsizetype at = 0;
    while (!done_ && at < chunk.size()) {
        // Up to the next scan point or the cap, whichever comes first.
        const qsizetype nextScan = lastScanEnd_ + Policy::scanInterval;
        // Positive while the loop runs: a full buffer sets done_, and a scan that goes on moves
        // lastScanEnd_ up to the buffer's size.
        const qsizetype room = std::min(nextScan, Policy::maximumBytes) - buffer_.size();
        const qsizetype taken = std::min(room, chunk.size() - at);
        buffer_.append(chunk.data() + at, taken);
        at += taken;
        if (buffer_.size() >= Policy::maximumBytes)
            done_ = true;
        else if (buffer_.size() == nextScan)
            done_ = scan();
    }
    return !done_;
}

bool SharePageHeadReader::scan()
{
    if (!seekingPrimary_ && buffer_.size() - sizeWhenPrimarySeen_ >= Policy::bytesAfterPrimaryMarkers)
        return true;
    // The longest marker, "og:description", has 14 bytes, so an overlap of 16 finds one split
    // between two windows. The first scan starts at 0.
    const qsizetype start = std::max<qsizetype>(0, lastScanEnd_ - Policy::scanOverlap);
    const auto windowContains = [&](const char* marker) { return buffer_.indexOf(marker, start) >= 0; };
    for (const char* marker : Policy::headEndMarkers) {
        if (windowContains(marker))
            return true;
    }
    if (seekingPrimary_) {
        for (std::size_t i = 0; i < Policy::primaryMetaMarkers.size(); ++i) {
            if (windowContains(Policy::primaryMetaMarkers[i]))
                primarySeen_.set(i);
        }
        if (primarySeen_.all()) {
            seekingPrimary_ = false;
            sizeWhenPrimarySeen_ = buffer_.size();
        }
    }
    lastScanEnd_ = buffer_.size();
    return false;
}

}  // namespace pellora
