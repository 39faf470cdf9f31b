#pragma once

#include "platform/network/UrlResponseHead.h"

#include <QByteArrayView>
#include <QCoroTask>
#include <stop_token>

namespace pellora {

// What a hop's caller does with the response, on the session's thread.
class UrlTransferReceiver {
public:
    virtual ~UrlTransferReceiver() = default;

    // Called once, for the final head, before any body byte. The transfer stays paused until the
    // task ends: true lets the body flow, false ends the transfer (load() then reports
    // stoppedByReceiver). `stop` is asked to stop when the transfer is cancelled or fails meanwhile.
    // What the task throws ends the transfer and is rethrown by load().
    virtual QCoro::Task<bool> acceptHead(const UrlResponseHead& head, std::stop_token stop) = 0;

    // Body bytes in order, with any content coding already removed. False ends the transfer.
    virtual bool receive(QByteArrayView chunk) = 0;
};

enum class UrlTransferOutcome {
    completed,          // the whole body was delivered
    stoppedByReceiver,  // the receiver refused the head or a chunk
};

}  // namespace pellora
