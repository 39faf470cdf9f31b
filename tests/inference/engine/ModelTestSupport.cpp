#include "ModelTestSupport.h"

#include <QProcess>
#include <QStringList>

#include <fstream>
#include <stdexcept>

namespace pellora::test {

std::filesystem::path toPath(const QString& path)
{
    return std::filesystem::path(path.toStdString());
}

std::vector<double> referenceLogits(const std::filesystem::path& folder, const std::vector<std::int32_t>& tokens,
                                    const std::filesystem::path& scratch)
{
    QStringList ids;
    for (auto token : tokens)
        ids << QString::number(token);
    const auto output = scratch / "reference-logits.bin";
    QProcess process;
    // Debian's interpreter: the one that has python3-numpy.
    process.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(PELLORA_TEST_SOURCE_DIR "/tests/inference/engine/reference/forward.py"),
                   QString::fromStdString(folder.string()), ids.join(QLatin1Char(',')),
                   QString::fromStdString(output.string())});
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        throw std::runtime_error("reference forward pass failed: "
                                 + process.readAllStandardError().toStdString());
    std::ifstream in(output, std::ios::binary);
    std::vector<double> logits;
    double value;
    while (in.read(reinterpret_cast<char*>(&value), sizeof value))
        logits.push_back(value);
    return logits;
}

}  // namespace pellora::test
