/*
 * Turns events and errors into one-line JSON objects and appends them to two files of limited
 * length. The two recording methods do nothing until configure() has accepted options and their
 * own collection switch is on; both switches start off. One mutex covers the options, the switches
 * and the file work, so lines from different threads do not interleave, and a caller waits for the
 * disk. A failed write ends in a log warning and does not reach the caller as an exception.
 */
#include "PelloraMac/Shell/LocalTelemetryKit.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/JsonObjectBuilder.h"
#include "platform/foundation/Logging.h"

#include <QFile>

PELLORA_LOGGING_CATEGORY(lcTelemetry, "Telemetry")

namespace pellora {

namespace {

JsonValue stringMap(const QMap<QString, QString>& values)
{
    JsonObjectBuilder builder;
    for (auto it = values.begin(); it != values.end(); ++it)
        builder.set(it.key().toStdString(), it.value());
    return builder.build();
}

}  // namespace

LocalTelemetryKit::LocalTelemetryKit(QString directory, const Clock& clock)
    : directory_(std::move(directory)), clock_(&clock)
{}

bool LocalTelemetryKit::hasDefaultApp() const
{
    std::lock_guard lock(mutex_);
    return options_.has_value();
}

void LocalTelemetryKit::configure(const Options& options)
{
    std::lock_guard lock(mutex_);
    // Options with an empty appID are ignored: they neither make hasDefaultApp() true nor replace
    // options accepted earlier.
    if (!options.appID.isEmpty())
        options_ = options;
}

void LocalTelemetryKit::logEvent(const QString& name, const QMap<QString, QString>& parameters)
{
    std::lock_guard lock(mutex_);
    if (!options_ || !analyticsEnabled_)
        return;
    JsonObjectBuilder line;
    line.set("date", clock_->now().secondsSinceReferenceDate)
        .set("name", name)
        .set("parameters", stringMap(parameters));
    append(eventsFileName, Json::write(line.build()));
}

void LocalTelemetryKit::setAnalyticsCollectionEnabled(bool enabled)
{
    std::lock_guard lock(mutex_);
    analyticsEnabled_ = enabled;
}

void LocalTelemetryKit::setCrashCollectionEnabled(bool enabled)
{
    std::lock_guard lock(mutex_);
    crashEnabled_ = enabled;
}

bool LocalTelemetryKit::isCrashCollectionEnabled() const
{
    std::lock_guard lock(mutex_);
    // False until options are accepted, even with the switch on, which is the same condition
    // recordError() tests.
    return options_ && crashEnabled_;
}

void LocalTelemetryKit::recordError(const ProcessingFailureCrashError& error, const QMap<QString, QString>& userInfo)
{
    std::lock_guard lock(mutex_);
    if (!options_ || !crashEnabled_)
        return;
    JsonObjectBuilder line;
    line.set("date", clock_->now().secondsSinceReferenceDate)
        .set("domain", error.domain)
        .set("code", error.code)
        .set("userInfo", stringMap(userInfo));
    append(errorsFileName, Json::write(line.build()));
}

// Appends one line; once the file holds more than the limit it is rewritten with the newest
// lines, atomically, so a reader never sees a half-trimmed file.
void LocalTelemetryKit::append(const char* fileName, const QByteArray& line)
{
    // The caller holds mutex_; locking it again here would deadlock, as std::mutex is not
    // recursive.
    const QString path = directory_ + u'/' + QString::fromLatin1(fileName);
    try {
        FileSystem::createDirectories(directory_, FileSystem::DirectoryPermissions::OwnerOnly);
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite | QIODevice::Append))
            throw std::runtime_error("cannot open the file");
        // Narrows the mode on each append, because open() may just have created the file with the
        // process's default permissions.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // A line torn by a crash or a full disk is ended first, so that it does not swallow this one.
        QByteArray text = line + '\n';
        // The seek only serves the one-byte read; in append mode the write below still lands at
        // the end.
        if (file.size() > 0 && file.seek(file.size() - 1) && file.read(1) != "\n")
            text.prepend('\n');
        if (file.write(text) != text.size())
            throw std::runtime_error("cannot write the file");
        file.flush();
        if (file.size() < 1000)  // a thousand lines never fit in fewer bytes
            return;
        file.seek(0);
        QList<QByteArray> lines = file.readAll().split('\n');
        file.close();
        // The final newline leaves an empty piece after split(), which would otherwise count as a
        // line: 1,000 full lines give 1,001 pieces.
        lines.removeAll(QByteArray());
        if (lines.size() <= maximumLines)
            return;
        // With 1,001 lines this is mid(1), which drops the oldest. A full file is therefore
        // rewritten on each later append.
        lines = lines.mid(lines.size() - maximumLines);
        FileSystem::writeAtomically(path, lines.join('\n') + '\n', 0600);
    } catch (const std::exception& failure) {
        qCWarning(lcTelemetry) << "Could not write the local telemetry file:" << failure.what();
    }
}

}  // namespace pellora
