#pragma once

#include "PelloraKit/LibraryAI/BookmarkQueryInterpreting.h"

#include <memory>

namespace pellora {

// The primary's answer while it is available and succeeds; otherwise (any error of the primary
// dropped) the fallback's answer or error.
class FallbackBookmarkQueryInterpreter final : public BookmarkQueryInterpreting {
public:
    FallbackBookmarkQueryInterpreter(std::shared_ptr<BookmarkQueryInterpreting> primary,
                                     std::shared_ptr<BookmarkQueryInterpreting> fallback);

    const std::shared_ptr<BookmarkQueryInterpreting>& primary() const { return primary_; }
    const std::shared_ptr<BookmarkQueryInterpreting>& fallback() const { return fallback_; }

    bool isAvailable() const override;
    QCoro::Task<BookmarkQuery> interpret(QString input, Date now, std::stop_token stop) override;

private:
    std::shared_ptr<BookmarkQueryInterpreting> primary_;
    std::shared_ptr<BookmarkQueryInterpreting> fallback_;
};

}  // namespace pellora
