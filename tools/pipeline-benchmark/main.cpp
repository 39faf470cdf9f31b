// Times the pipeline snapshot the menu and the tray redraw from: one projection per phone over a
// cached page of many jobs and heads (queued, running, failed and completed, with their results),
// then the merge of the phones' snapshots.
//   pellora-pipeline-benchmark [PHONES] [JOBS] [RUNS]
#include "PelloraMac/Shell/CompanionPipelineProjection.h"
#include "platform/foundation/Uuid.h"
#include "tools/benchmark-support/BenchmarkFigures.h"

#include <QCoreApplication>
#include <QHash>
#include <cstdio>

using namespace pellora;

namespace {

// Builds one phone's input and adds its bookmarks to `titles`, which the phones share.
// `input.title` stays unset here; main sets it once the map is complete.
CompanionPipelineProjection::Input inputOf(int count, const QUuid& phone, QHash<QUuid, QString>& titles)
{
    CompanionPipelineProjection::Input input;
    input.cache = CompanionCachedPage::empty();
    // Earlier than every result date made below (5000 + i).
    input.completedSince = Date(0);
    input.completedLimit = 5;
    input.clientDeviceID = phone;
    input.clientDisplayName = QStringLiteral("Phone");
    const QString fingerprint(64, QLatin1Char('a'));
    for (int i = 0; i < count; ++i) {
        const QUuid bookmark = Uuid::random();
        const QUuid request = Uuid::random();
        CompanionJob job
            = CompanionJob::make(request,
                                 CompanionInput::make(bookmark, fingerprint, QStringLiteral("Title %1").arg(i),
                                                      QStringLiteral("Text"), std::nullopt, std::nullopt),
                                 Date(1000 + i));
        std::optional<QUuid> lastResult;
        // States cycle with the index, so 300 jobs give 75 of each; case 0 keeps the state that
        // make() gave.
        switch (i % 4) {
        case 0: break;
        case 1: job.state = CompanionJobState::running; break;
        case 2:
            job.state = CompanionJobState::failed;
            input.failures.emplace(request,
                                   CompanionFailureRecord{request, CompanionFailureRecord::Reason::busy,
                                                          QStringLiteral("Model"), Date(0), phone});
            break;
        case 3:
            job.state = CompanionJobState::completed;
            // Only a completed job's head names a result; the other heads carry none.
            lastResult = request;
            input.cache.results.push_back(
                CompanionResult::make(request, fingerprint, QStringLiteral("Summary"), QStringLiteral("m"),
                                      QStringLiteral("p"), Date(5000 + i), std::nullopt, std::nullopt, std::nullopt));
            break;
        }
        input.cache.jobs.push_back(job);
        input.cache.heads.push_back(CompanionHead::make(bookmark, request, 1, lastResult, false));
        titles.insert(bookmark, QStringLiteral("Title %1").arg(i));
    }
    // Index 1 is the first job marked running (1 % 4 == 1). A single job has index 0 only, so
    // nothing is named as running then.
    input.runningRequestID = input.cache.jobs.size() > 1 ? std::optional(input.cache.jobs[1].requestID) : std::nullopt;
    return input;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is no number, so such an argument runs with 1, not with the
    // default.
    const int phones = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int jobs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 200;

    QHash<QUuid, QString> titles;
    std::vector<CompanionPipelineProjection::Input> inputs;
    for (int p = 0; p < phones; ++p)
        inputs.push_back(inputOf(jobs, Uuid::random(), titles));
    // The lookup holds `titles` by reference, so the map must outlive the inputs. By default it
    // has 3 x 300 = 900 entries, whichever phone asks.
    for (CompanionPipelineProjection::Input& input : inputs)
        input.title = [&titles](const QUuid& id) -> std::optional<QString> {
            const auto found = titles.constFind(id);
            return found == titles.constEnd() ? std::nullopt : std::optional(*found);
        };

    BenchmarkFigures project;
    BenchmarkFigures merge;
    std::size_t rows = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        // Created after the timer starts, so the vector's growth counts towards the projection
        // figure. It is rebuilt each run because the merge consumes it.
        std::vector<CompanionPipelineSnapshot> snapshots;
        for (const CompanionPipelineProjection::Input& input : inputs)
            snapshots.push_back(CompanionPipelineProjection::project(input));
        // One figure covers all phones together, not one phone.
        project.add(elapsedMilliseconds(timer));
        timer.restart();
        // The limit equals the `completedLimit` each projection was given.
        const CompanionPipelineSnapshot merged = CompanionPipelineProjection::merge(std::move(snapshots), 5);
        merge.add(elapsedMilliseconds(timer));
        // Overwritten each run, so the last run's count is printed; a running job adds one row.
        rows = merged.queued.size() + merged.attention.size() + merged.completed.size() + (merged.running ? 1 : 0);
    }
    std::printf("%d phones x %d jobs and heads, %zu rows in the merged snapshot\n", phones, jobs, rows);
    project.print("project (all phones)");
    merge.print("merge");
    // Medians are in milliseconds, hence the factor 1000: 0.2 and 0.05 print as 250 (200 + 50).
    std::printf("per snapshot: %.0f us median (project %.0f + merge %.0f)\n",
                (project.median() + merge.median()) * 1000, project.median() * 1000, merge.median() * 1000);
    return 0;
}
