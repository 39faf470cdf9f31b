#pragma once

#include "platform/foundation/FileSystem.h"
#include "tests/support/AsyncTestSupport.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>

namespace pellora::test {

// The companion app as a child process in a home of its own: HOME and the XDG directories inside
// `home` (the runtime directory 0700), no display, so it runs headless. The event loop of this
// thread keeps running while the test waits on it. The process is stopped only through its own
// pid: SIGTERM by terminate(), SIGKILL at teardown if it is still running.
class CompanionProcess {
public:
    explicit CompanionProcess(const QString& home) : home_(home)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDirectory());
        environment.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
        FileSystem::createDirectories(runtimeDirectory(), FileSystem::DirectoryPermissions::OwnerOnly);
        QDir().mkpath(home + QStringLiteral("/tmp"));
        process_.setProcessEnvironment(environment);
        process_.setWorkingDirectory(home);
        environment_ = environment;
    }

    ~CompanionProcess()
    {
        if (process_.state() != QProcess::NotRunning) {
            ::kill(pid_t(process_.processId()), SIGKILL);
            process_.waitForFinished(5000);
        }
    }

    // What the process runs with, for tools and an in-process root sharing its home.
    const QProcessEnvironment& environment() const { return environment_; }
    QString dataHome() const { return home_ + QStringLiteral("/data"); }
    QString configHome() const { return home_ + QStringLiteral("/config"); }
    QString runtimeDirectory() const { return home_ + QStringLiteral("/runtime"); }

    void start(const QStringList& arguments = {})
    {
        process_.start(QStringLiteral(PELLORA_COMPANION_TOOL), arguments);
        process_.waitForStarted(10000);
    }
    bool isRunning() const { return process_.state() == QProcess::Running; }

    // How the last run ended: "exit N", "crash N" (the signal), or "running".
    std::string ending() const
    {
        if (process_.state() != QProcess::NotRunning)
            return "running";
        return (process_.exitStatus() == QProcess::NormalExit ? "exit " : "crash ")
            + std::to_string(process_.exitCode());
    }
    void sendSignal(int signal) { ::kill(pid_t(process_.processId()), signal); }
    // SIGTERM, then the exit code once it has ended within `limit`; absent when it did not end.
    std::optional<int> terminate(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        ::kill(pid_t(process_.processId()), SIGTERM);
        return waitForExit(limit);
    }
    std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        if (!spinUntil([this] { return process_.state() == QProcess::NotRunning; }, limit))
            return std::nullopt;
        if (process_.exitStatus() != QProcess::NormalExit)
            return std::nullopt;
        return process_.exitCode();
    }

    // What a command run of the app (`pellora-companion --status`, …) with this environment gave.
    struct CommandResult {
        int exitCode = -1;  // -1: crashed or did not end within the limit
        QByteArray standardOutput;
        QByteArray standardError;
    };
    // Starts a command run; the caller reads it and ends it with finish().
    std::unique_ptr<QProcess> startCommand(const QStringList& arguments) const
    {
        auto command = std::make_unique<QProcess>();
        command->setProcessEnvironment(environment_);
        command->start(QStringLiteral(PELLORA_COMPANION_TOOL), arguments);
        command->waitForStarted(10000);
        return command;
    }
    static CommandResult finish(QProcess& command, std::chrono::milliseconds limit = std::chrono::seconds(90))
    {
        CommandResult result;
        if (!spinUntil([&] { return command.state() == QProcess::NotRunning; }, limit)) {
            ::kill(pid_t(command.processId()), SIGKILL);
            command.waitForFinished(5000);
        } else if (command.exitStatus() == QProcess::NormalExit) {
            result.exitCode = command.exitCode();
        }
        result.standardOutput = command.readAllStandardOutput();
        result.standardError = command.readAllStandardError();
        return result;
    }
    CommandResult command(const QStringList& arguments) const
    {
        const std::unique_ptr<QProcess> started = startCommand(arguments);
        return finish(*started);
    }

    QByteArray standardError()
    {
        error_ += process_.readAllStandardError();
        return error_;
    }

private:
    QString home_;
    QProcessEnvironment environment_;
    QProcess process_;
    QByteArray error_;
};

}  // namespace pellora::test
