/*
 * Checks how the coordinator announces phase changes: each setPhase() call signals the phases
 * first and the revision second, whether or not the value differs. The summarizer is the one
 * collaborator supplied; the others are null, so the test stays with calls that work without them.
 */
#include "PelloraMac/Shell/BookmarkProcessingCoordinator.h"

#include "PelloraMac/Shell/AvailableIsolatedTestSummarizer.h"
#include "platform/foundation/Uuid.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(BookmarkProcessingCoordinatorTest, EveryPhaseChangePublishesPhasesThenRevision)
{
    BookmarkProcessingCoordinator coordinator(nullptr, nullptr, nullptr, nullptr,
                                              std::make_shared<AvailableIsolatedTestSummarizer>(), nullptr);
    std::vector<QString> published;
    // These connections name no receiver object, so the lambdas run directly during the emit, and
    // the vector holds the true order of the signals.
    QObject::connect(&coordinator, &BookmarkProcessingCoordinator::phasesChanged,
                     [&] { published.push_back(QStringLiteral("phases")); });
    QObject::connect(&coordinator, &BookmarkProcessingCoordinator::revisionChanged,
                     [&] { published.push_back(QStringLiteral("revision")); });
    const QUuid bookmark = Uuid::random();

    coordinator.setPhase(BookmarkProcessingPhase::fetching, bookmark);
    coordinator.setPhase(BookmarkProcessingPhase::fetching, bookmark);  // same phase: still published
    EXPECT_EQ(coordinator.phases().at(bookmark), BookmarkProcessingPhase::fetching);
    // An empty phase removes the bookmark's entry instead of storing a blank one, and it is
    // published like any other change.
    coordinator.setPhase(std::nullopt, bookmark);
    EXPECT_TRUE(coordinator.phases().empty());
    // Three calls so far, the repeated one included, make three revisions and three signal pairs.
    // Both are compared before the next setPhase(), which would add another.
    EXPECT_EQ(coordinator.revision(), 3);
    const std::vector<QString> expected = {"phases", "revision", "phases", "revision", "phases", "revision"};
    EXPECT_EQ(published, expected);
    // Nothing fills the executing set here: a bookmark with a phase is still idle.
    coordinator.setPhase(BookmarkProcessingPhase::summarizing, bookmark);
    EXPECT_EQ(coordinator.executionState(bookmark), LocalProcessingExecutionState::idle());
    EXPECT_TRUE(coordinator.isSummarizerAvailable());
}

}  // namespace
}  // namespace pellora
