/*
 * Creates an area's logging category on first request and keeps it until the process ends, and
 * reduces URLs to the parts a log line may show.
 */
#include "platform/foundation/Logging.h"

#include "BuildInfo.h"

#include <map>
#include <memory>
#include <mutex>

namespace pellora::Logging {

namespace {

// QLoggingCategory keeps the pointer to its name, so each name lives as long as its category.
struct Entry {
    // The category takes its pointer from the member, not the parameter, so `name` must stay
    // declared before `category`.
    explicit Entry(const QByteArray& name) : name(name), category(this->name.constData()) {}
    const QByteArray name;
    const QLoggingCategory category;
};

}  // namespace

QString categoryName(const QString& area)
{
    return QString::fromUtf8(BuildInfo::identifierPrefix) + QLatin1Char('.') + area;
}

const QLoggingCategory& category(const QString& area)
{
    static std::mutex mutex;
    // Entries are never erased, so a returned reference stays valid after the lock is released.
    static std::map<QString, std::unique_ptr<Entry>> entries;
    const std::lock_guard guard(mutex);
    auto& entry = entries[area];
    if (!entry)
        entry = std::make_unique<Entry>(categoryName(area).toUtf8());
    return entry->category;
}

QString loggableUrl(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
}

}  // namespace pellora::Logging
