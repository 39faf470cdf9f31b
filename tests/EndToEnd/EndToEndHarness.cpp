/*
 * Moves the two test clocks by hand and builds a model that answers with a text fixed in advance.
 * A test composes a reply with the structured answer, has it written into a model folder, and
 * hands the resulting model and engine to the companion. Advancing the clock then lets the
 * companion's timers come due without waiting for them in real time.
 */
#include "EndToEndHarness.h"

#include "tools/model-fixtures/ModelFixtureWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <nlohmann/json.hpp>

namespace pellora::test {

// `step` must be above zero, or the loop would not end. advance(1.2) makes moves of 0.5, 0.5 and
// about 0.2 s; zero or negative `seconds` make none.
void HarnessClock::advance(double seconds, double step)
{
    while (seconds > 0) {
        const double now = std::min(seconds, step);
        seconds -= now;
        // Wall time goes first, so a sleeper woken by the monotonic clock already reads the new
        // wall time.
        wall_.advance(now);
        monotonic_.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(now)));
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
    }
}

ScriptedModel ScriptedModel::write(const QString& folder, const std::string& answer)
{
    QDir(folder).removeRecursively();
    fixtures::writeScriptedModelFixture(QFile::encodeName(folder).toStdString(), answer, "qwen2");
    const QString repositoryName = QString::fromLatin1(repository);
    const QString revisionText = QString::fromLatin1(revision);
    // No catalog entry is pinned for it: the harness's own descriptor, with the folder's one file.
    CompanionModelDescriptor descriptor{
        .id = QString::fromLatin1(id),
        .displayName = QStringLiteral("Scripted test model"),
        .repository = repositoryName,
        .revision = revisionText,
        .recommendedMemoryGigabytes = 1,
        .isVerified = true,
        .manifest = ModelInstallationManifest(repositoryName, revisionText,
                                              {{QStringLiteral("model.safetensors"), 1, QString(64, u'0')}}),
    };
    return ScriptedModel{folder, CompanionSummaryModel::downloaded(std::move(descriptor)),
                         LocalModelSummaryEngine::create(folder)};
}

std::string structuredAnswer(const std::vector<std::string>& paragraphs, const std::string& category,
                             const std::vector<std::string>& tags)
{
    nlohmann::ordered_json answer;
    answer["paragraphs"] = paragraphs;
    answer["category"] = category;
    // Set explicitly, so that an empty tag list is written as [] and not null.
    answer["tags"] = nlohmann::ordered_json::array();
    for (const std::string& tag : tags)
        answer["tags"].push_back({{"name", tag}, {"aliases", nlohmann::ordered_json::array()}});
    return answer.dump();
}

}  // namespace pellora::test
