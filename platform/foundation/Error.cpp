/*
 * Supplies the default texts of errors and turns an exception pointer into text by rethrowing it
 * and catching from the most specific type to the most general.
 */
#include "platform/foundation/Error.h"

namespace pellora {

QString Error::debugDescription() const
{
    return typeName() + QLatin1Char('.') + caseName();
}

const char* Error::what() const noexcept
{
    try {
        // Building the text can throw, which would end the program in a noexcept function, hence
        // the fixed fallback. The returned pointer holds until the next what() on this object.
        whatCache_ = debugDescription().toStdString();
    } catch (...) {
        return "pellora::Error";
    }
    return whatCache_.c_str();
}

QString errorDescription(const std::exception_ptr& error)
{
    if (!error)
        return QStringLiteral("none");
    try {
        std::rethrow_exception(error);
    } catch (const Error& known) {
        return known.debugDescription();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace pellora
