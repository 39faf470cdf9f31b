#pragma once

#include <QUrl>

namespace pellora {

// A download that a navigation turned into. Web views allow none: one not cancelled by the
// delegate is cancelled after it.
class WebDownload {
public:
    virtual ~WebDownload() = default;
    virtual QUrl url() const = 0;
    virtual void cancel() = 0;
};

}  // namespace pellora
