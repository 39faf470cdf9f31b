#include "platform/network/UrlResponseHead.h"

namespace pellora {

std::optional<QByteArray> UrlResponseHead::field(const QByteArray& name) const
{
    for (const auto& [fieldName, value] : fields) {
        if (fieldName.compare(name, Qt::CaseInsensitive) == 0)
            return value.trimmed();
    }
    return std::nullopt;
}

std::optional<qint64> UrlResponseHead::declaredLength() const
{
    if (field("Transfer-Encoding"))
        return std::nullopt;
    const auto length = field("Content-Length");
    if (!length || length->isEmpty() || length->size() > 18)
        return std::nullopt;
    for (char digit : *length) {
        if (digit < '0' || digit > '9')
            return std::nullopt;
    }
    return length->toLongLong();
}

}  // namespace pellora
