#pragma once

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Uuid.h"
#include "tests/support/AsyncTestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace pellora::test {

// Runs the command-line phone as a separate process while this thread's event loop keeps running,
// so that a companion living on it goes on working meanwhile.
class PhoneProcess {
public:
    struct Result {
        int exitCode = -1;
        QByteArray standardOutput;
        QByteArray standardError;

        // Each output line parsed.
        std::vector<JsonValue> lines() const
        {
            std::vector<JsonValue> parsed;
            for (const QByteArray& line : standardOutput.split('\n')) {
                if (!line.isEmpty())
                    parsed.push_back(Json::parse(line));
            }
            return parsed;
        }
        // The value under `key` of the first line holding it.
        std::optional<JsonValue> first(const char* key) const
        {
            for (const JsonValue& line : lines()) {
                if (line.contains(key))
                    return line[key];
            }
            return std::nullopt;
        }
        std::vector<JsonValue> all(const char* key) const
        {
            std::vector<JsonValue> found;
            for (const JsonValue& line : lines()) {
                if (line.contains(key))
                    found.push_back(line[key]);
            }
            return found;
        }
        // The first line of stderr: "Type.case" of the error.
        QByteArray errorName() const { return standardError.split('\n').first(); }
    };

    // `options` go before every command: --root, --container, --state.
    PhoneProcess(QString tool, QStringList options, QProcessEnvironment environment)
        : tool_(std::move(tool)), options_(std::move(options)), environment_(std::move(environment))
    {}

    // Added to the phone's wall clock from the next command on.
    void setTimeOffset(double seconds) { timeOffset_ = seconds; }

    std::unique_ptr<QProcess> start(const QStringList& arguments) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment_);
        process->start(tool_,
                       options_ + QStringList{QStringLiteral("--time-offset"), QString::number(timeOffset_, 'f', 6)}
                           + arguments);
        return process;
    }

    static Result finish(QProcess& process, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        spinUntil([&] { return process.state() == QProcess::NotRunning; }, limit);
        Result result;
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
            result.standardError = "timed out";
            return result;
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.standardOutput = process.readAllStandardOutput();
        result.standardError = process.readAllStandardError();
        return result;
    }

    Result run(const QStringList& arguments, std::chrono::milliseconds limit = std::chrono::seconds(60)) const
    {
        const std::unique_ptr<QProcess> process = start(arguments);
        return finish(*process, limit);
    }

private:
    QString tool_;
    QStringList options_;
    QProcessEnvironment environment_;
    double timeOffset_ = 0;
};

// The phone's arguments that submit the test article about a battery for `bookmark`, its text of at
// least `characters` written to `textFile` first.
inline QStringList batteryArticleSubmission(const QUuid& bookmark, const QString& textFile, qsizetype characters)
{
    QString text;
    while (text.size() < characters)
        text += QStringLiteral("Engineers tested a new battery cell that keeps its charge through a thousand cycles. ");
    FileSystem::writeAtomically(textFile, text.toUtf8());
    return {QStringLiteral("submit"),
            QStringLiteral("--bookmark"),
            Uuid::text(bookmark),
            QStringLiteral("--url"),
            QStringLiteral("https://news.example/battery"),
            QStringLiteral("--title"),
            QStringLiteral("A lasting battery"),
            QStringLiteral("--text-file"),
            textFile};
}

}  // namespace pellora::test
