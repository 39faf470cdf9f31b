/*
 * Logs the exception that ended a detached task, rethrowing it locally to recover its type and
 * choose the level and detail. The exception goes no further than this function, and the pointer
 * passed in must not be null.
 */
#include "platform/foundation/StartDetached.h"

#include "BuildInfo.h"
#include "platform/foundation/Error.h"

#include <QLoggingCategory>
#include <string>

namespace pellora::detail {

namespace {
const QLoggingCategory& asyncCategory()
{
    // QLoggingCategory keeps the name's pointer without copying it, so the string is static and
    // declared first, which makes it outlive the category.
    static const std::string name = std::string(BuildInfo::identifierPrefix).append(".Async");
    static const QLoggingCategory category(name.c_str());
    return category;
}
}  // namespace

void logDetachedFailure(const char* what, std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        qCDebug(asyncCategory).noquote() << what << "ended by cancellation";
    } catch (const Error& failure) {
        qCWarning(asyncCategory).noquote()
            << what << "failed:" << failure.typeName() << failure.caseName() << failure.debugDescription();
    } catch (const std::exception& failure) {
        qCWarning(asyncCategory).noquote() << what << "failed:" << failure.what();
    } catch (...) {
        qCWarning(asyncCategory).noquote() << what << "failed with an unknown exception";
    }
}

}  // namespace pellora::detail
