#pragma once

#include "PelloraKit/LibraryStore/BookmarkRepository.h"
#include "platform/foundation/Date.h"

#include <QCoroTask>
#include <QString>
#include <stop_token>

namespace pellora {

// Turns free search text into a library search filter.
class BookmarkQueryInterpreting {
public:
    virtual ~BookmarkQueryInterpreting() = default;

    virtual bool isAvailable() const = 0;
    // `now` anchors relative dates ("last week"). Cancellation is `stop`.
    virtual QCoro::Task<BookmarkQuery> interpret(QString input, Date now, std::stop_token stop) = 0;
};

}  // namespace pellora
