#pragma once

#include "PelloraKit/LibraryAI/BookmarkQueryInterpreting.h"

namespace pellora {

// The input as keyword text, untrimmed, and nothing else. Always available; never fails.
class LiteralBookmarkQueryInterpreter final : public BookmarkQueryInterpreting {
public:
    bool isAvailable() const override { return true; }
    QCoro::Task<BookmarkQuery> interpret(QString input, Date now, std::stop_token stop) override;

    static BookmarkQuery query(const QString& input);
};

}  // namespace pellora
