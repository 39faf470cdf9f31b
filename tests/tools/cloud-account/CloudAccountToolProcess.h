/*
 * Runs a program as a child process with its home and XDG directories under a given folder, and
 * collects its exit code and output. ToolHome builds the environment once; run() hands it to the
 * program and paths() resolves from it, so a test looks in the same places as the program it ran.
 */
#pragma once

#include "platform/foundation/StandardPaths.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

namespace pellora::test {

// A program run to its end in a home of its own (HOME and the XDG directories), with `input` on its
// standard input.
struct ToolRun {
    // Stays -1 when the program crashes, does not start or runs out of time.
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;

    QByteArray all() const { return standardOutput + standardError; }
};

class ToolHome {
public:
    explicit ToolHome(const QString& home) : environment_(QProcessEnvironment::systemEnvironment())
    {
        environment_.insert(QStringLiteral("HOME"), home);
        for (const char* name : {"DATA", "CONFIG", "CACHE", "STATE"}) {
            // "DATA" makes the folder home/data and sets XDG_DATA_HOME to it.
            const QString directory = home + u'/' + QString::fromLatin1(name).toLower();
            QDir().mkpath(directory);
            environment_.insert(QStringLiteral("XDG_%1_HOME").arg(QString::fromLatin1(name)), directory);
        }
    }

    const QProcessEnvironment& environment() const { return environment_; }
    StandardPaths paths() const { return StandardPaths::fromEnvironment(environment_); }

    ToolRun run(const QString& program, const QStringList& arguments, const QByteArray& input = {}) const
    {
        QProcess process;
        process.setProcessEnvironment(environment_);
        process.start(program, arguments);
        process.write(input);
        // Ends the input after the written bytes, so a program reading to the end does not wait
        // forever.
        process.closeWriteChannel();
        ToolRun result;
        // After two minutes the program is killed and the result stays at its defaults, without
        // any output.
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.standardOutput = process.readAllStandardOutput();
        result.standardError = process.readAllStandardError();
        return result;
    }

private:
    QProcessEnvironment environment_;
};

}  // namespace pellora::test
