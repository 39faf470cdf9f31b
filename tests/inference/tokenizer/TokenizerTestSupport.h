#pragma once

#include <QFile>
#include <QProcess>
#include <QString>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace pellora::test {

inline std::filesystem::path tokenizerFixture(const std::string& family)
{
    return std::filesystem::path(PELLORA_TEST_SOURCE_DIR) / "tests/inference/tokenizer/tokenizer-fixtures" / family;
}

inline const char* const referencePython = "/usr/bin/python3";

inline bool referencePythonAvailable()
{
    return QFile::exists(QString::fromLatin1(referencePython));
}

// Runs one of the reference scripts in tools/tokenizer-fixtures with `request` on stdin and
// returns its JSON answer; absent (with the reason in `failure`) when the script fails.
inline std::optional<nlohmann::json> runReference(const std::string& script, const nlohmann::ordered_json& request,
                                                  std::string& failure)
{
    QProcess process;
    const auto path = std::filesystem::path(PELLORA_TEST_SOURCE_DIR) / "tools/tokenizer-fixtures" / script;
    process.start(QString::fromLatin1(referencePython), {QString::fromStdString(path.string())});
    if (!process.waitForStarted(10000)) {
        failure = "cannot start " + std::string(referencePython);
        return std::nullopt;
    }
    process.write(QByteArray::fromStdString(request.dump()));
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        failure = script + " failed: " + process.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return nlohmann::json::parse(process.readAllStandardOutput().toStdString());
}

}  // namespace pellora::test
