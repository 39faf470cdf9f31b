#include "platform/foundation/Error.h"

namespace pellora {

QString Error::debugDescription() const
{
    return typeName() + QLatin1Char('.') + caseName();
}

const char* Error::what() const noexcept
{
    try {
        whatCache_ = debugDescription().toStdString();
    } catch (...) {
        return "pellora::Error";
    }
    return whatCache_.c_str();
}

}  // namespace pellora
