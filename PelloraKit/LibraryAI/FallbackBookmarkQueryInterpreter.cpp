#include "PelloraKit/LibraryAI/FallbackBookmarkQueryInterpreter.h"

namespace pellora {

FallbackBookmarkQueryInterpreter::FallbackBookmarkQueryInterpreter(std::shared_ptr<BookmarkQueryInterpreting> primary,
                                                                   std::shared_ptr<BookmarkQueryInterpreting> fallback)
    : primary_(std::move(primary)), fallback_(std::move(fallback))
{}

bool FallbackBookmarkQueryInterpreter::isAvailable() const
{
    return primary_->isAvailable() || fallback_->isAvailable();
}

QCoro::Task<BookmarkQuery> FallbackBookmarkQueryInterpreter::interpret(QString input, Date now, std::stop_token stop)
{
    const auto primary = primary_;
    const auto fallback = fallback_;
    if (primary->isAvailable()) {
        try {
            auto interpreting = primary->interpret(input, now, stop);
            co_return co_await interpreting;
        } catch (...) {
            // The fallback answers instead.
        }
    }
    auto interpreting = fallback->interpret(input, now, stop);
    co_return co_await interpreting;
}

}  // namespace pellora
