#pragma once

#include "PelloraShareCore/ShareSupport/SharePageMetadata.h"

#include <QCoroTask>
#include <QString>
#include <optional>
#include <stop_token>

namespace pellora {

// Reads a shared page's metadata for the share flow.
class SharePageMetadataFetching {
public:
    virtual ~SharePageMetadataFetching() = default;

    // The page's metadata; none when it offers no title, description or image.
    virtual QCoro::Task<std::optional<SharePageMetadata>> fetchMetadata(QString url, std::stop_token stop) = 0;
};

}  // namespace pellora
