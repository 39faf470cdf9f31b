#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/LibraryStore/PersistenceController.h"
#include "PelloraMac/Shell/AppDependencies.h"
#include "PelloraShareCore/Configuration/AppGroupConstants.h"
#include "platform/foundation/Uuid.h"
#include "platform/records/ModelContext.h"
#include "tests/fixtures/PelloraMac/AppEnvironmentFixture.h"
#include "tests/support/AsyncTestSupport.h"

#include <QElapsedTimer>
#include <cstdio>
#include <gtest/gtest.h>

namespace pellora {
namespace {

// The composition root of a production launch (store on disk, primary session) over a library of
// 0 and 10,000 bookmarks: the part of the time from start to the event loop that grows with the
// library. Run with --gtest_also_run_disabled_tests.
TEST(AppDependenciesBenchmark, DISABLED_BuildTimeByLibrarySize)
{
    for (const int count : {0, 10000}) {
        test::AppEnvironmentFixture fixture;
        AppEnvironment environment = fixture.make();
        {
            const QString group = environment.paths.appGroupContainer();
            PersistenceController::Environment storeEnvironment;
            storeEnvironment.appGroupDirectory = [group]() -> std::optional<QString> {
                QDir().mkpath(group);
                return group;
            };
            PersistenceController store(false, true, storeEnvironment);
            ModelContext context(store.container());
            for (int i = 0; i < count; ++i) {
                context.insert(Bookmark::make({
                    .urlString = QStringLiteral("https://site%1.example.com/articles/%2").arg(i % 300).arg(i),
                    .title = QStringLiteral("Article number %1").arg(i),
                    .sourceText = QStringLiteral("Body text of article %1. ").repeated(40).arg(i),
                    .createdAt = Date(700000000.0 + i),
                }));
            }
            context.save();
        }
        // First launch (runs the tag migration), then a later one.
        for (const char* launch : {"first", "later"}) {
            QElapsedTimer timer;
            timer.start();
            {
                AppDependencies root(environment, {});
                std::printf("%d bookmarks, %s launch: root built in %.1f ms\n", count, launch,
                            timer.nsecsElapsed() / 1e6);
            }
            test::spinTurns(20);
        }
    }
}

}  // namespace
}  // namespace pellora
