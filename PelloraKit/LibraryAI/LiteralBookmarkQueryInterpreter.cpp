#include "PelloraKit/LibraryAI/LiteralBookmarkQueryInterpreter.h"

namespace pellora {

BookmarkQuery LiteralBookmarkQueryInterpreter::query(const QString& input)
{
    BookmarkQuery query;
    query.text = input;
    return query;
}

QCoro::Task<BookmarkQuery> LiteralBookmarkQueryInterpreter::interpret(QString input, Date, std::stop_token)
{
    co_return query(input);
}

}  // namespace pellora
