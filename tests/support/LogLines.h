#pragma once

#include <QLoggingCategory>
#include <QStringList>
#include <mutex>

namespace pellora::test {

// Collects the lines logged to one area's category ("app.pellora.<area>") at info level or above
// while it lives; the previous handler gets every line as before. One capture at a time.
class LogLines {
public:
    explicit LogLines(QString area) : suffix_(QLatin1Char('.') + std::move(area))
    {
        current() = this;
        previous_ = qInstallMessageHandler(&LogLines::handle);
    }
    ~LogLines()
    {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    QStringList lines() const
    {
        std::lock_guard guard(lock_);
        return lines_;
    }
    // The lines that contain `part`.
    QStringList containing(const QString& part) const { return lines().filter(part); }

private:
    static LogLines*& current()
    {
        static LogLines* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (LogLines* capture = current();
            capture && type != QtDebugMsg && QString::fromUtf8(context.category).endsWith(capture->suffix_)) {
            std::lock_guard guard(capture->lock_);
            capture->lines_.push_back(message);
        }
        if (LogLines* capture = current(); capture && capture->previous_)
            capture->previous_(type, context, message);
    }

    QString suffix_;
    QtMessageHandler previous_ = nullptr;
    mutable std::mutex lock_;
    QStringList lines_;
};

}  // namespace pellora::test
