#include "PelloraShareCore/ShareSupport/UnreadReminderStore.h"

#include "PelloraShareCore/AppGroup/AppGroupContainer.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/JsonCoding.h"

namespace pellora {

JsonValue UnreadReminderStore::State::toJson() const
{
    return JsonObjectBuilder()
        .set("settings", settings)
        .set("unreadURLs", unreadURLs)
        .set("articles", articles)
        .build();
}

UnreadReminderStore::State UnreadReminderStore::State::fromJson(const JsonReader& in)
{
    return {
        .settings = in.required<UnreadReminderSettings>("settings"),
        .unreadURLs = in.required<std::vector<QString>>("unreadURLs"),
        .articles = in.optional<std::vector<UnreadReminderArticle>>("articles"),
    };
}

UnreadReminderStore::UnreadReminderStore(std::optional<QString> directoryURL, MonotonicClock& clock,
                                         const std::function<std::optional<QString>()>& containerDirectory)
    : clock_(&clock)
{
    if (!directoryURL) {
        directoryURL = containerDirectory ? containerDirectory() : AppGroupContainer::locate();
        if (!directoryURL)
            throw UnreadReminderError(UnreadReminderError::Case::appGroupUnavailable);
    }
    FileSystem::createDirectories(*directoryURL, FileSystem::DirectoryPermissions::OwnerOnly);
    stateURL_ = *directoryURL + u'/' + QString::fromLatin1(stateFileName);
    lockURL_ = *directoryURL + u'/' + QString::fromLatin1(lockFileName);
}

QCoro::Task<std::shared_ptr<FileLock>> UnreadReminderStore::acquireLock(std::stop_token stop) const
{
    const QString path = lockURL_;
    MonotonicClock* const clock = clock_;
    const MonotonicInstant deadline = clock->now() + lockWait;
    for (;;) {
        std::optional<FileLock> lock;
        try {
            lock = FileLock::tryAcquire(path);
        } catch (const FileSystemError&) {
            throw UnreadReminderError(UnreadReminderError::Case::lockUnavailable);
        }
        if (lock)
            co_return std::make_shared<FileLock>(std::move(*lock));
        if (clock->now() >= deadline)
            throw UnreadReminderError(UnreadReminderError::Case::lockTimeout);
        auto pausing = clock->sleep(lockPollInterval, stop);
        co_await std::move(pausing);
    }
}

UnreadReminderStore::State UnreadReminderStore::readState() const
{
    std::optional<QByteArray> bytes;
    try {
        bytes = FileSystem::readFileIfExists(stateURL_, maximumFileSize);
    } catch (const FileSystemError&) {
        throw FileSystemError::readUnknown();
    }
    if (!bytes)
        return State::initial();
    return decodedState(*bytes);
}

void UnreadReminderStore::writeState(const State& state) const
{
    FileSystem::writeAtomically(stateURL_, encodedState(state));
}

QByteArray UnreadReminderStore::encodedState(const State& state)
{
    return Json::write(state.toJson());
}

UnreadReminderStore::State UnreadReminderStore::decodedState(const QByteArray& bytes)
{
    const JsonValue document = Json::parse(bytes);
    State state = JsonReader(document).decode<State>();
    if (!state.settings.isValid())
        throw UnreadReminderError(UnreadReminderError::Case::invalidSettings);
    return state;
}

}  // namespace pellora
