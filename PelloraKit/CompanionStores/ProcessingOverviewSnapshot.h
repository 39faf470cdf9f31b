#pragma once

#include "PelloraKit/CompanionStores/BookmarkProcessingState.h"

#include <QHash>
#include <QSet>
#include <array>
#include <map>

namespace pellora {

enum class ProcessingOverviewCategory { summarizing, preparing, attention, waiting };

inline constexpr std::array<ProcessingOverviewCategory, 4> allProcessingOverviewCategories{
    ProcessingOverviewCategory::summarizing, ProcessingOverviewCategory::preparing,
    ProcessingOverviewCategory::attention, ProcessingOverviewCategory::waiting};

// What preparing bookmarks are doing; `unknown` is a local run whose step was not reported.
enum class ProcessingOverviewPreparation { fetching, analyzing, sending, cancelling, unknown };

// Which bookmarks of a library are summarised, prepared, waiting or need attention, with counts.
struct ProcessingOverviewSnapshot {
    // A category is a key only while its set is not empty.
    std::map<ProcessingOverviewCategory, QSet<QUuid>> groups;
    QSet<ProcessingOverviewPreparation> preparationPhases;
    BookmarkProcessingAggregate aggregate;

    static ProcessingOverviewSnapshot of(const QList<BookmarkProcessingState>& states);

    QSet<QUuid> ids(ProcessingOverviewCategory category) const;
    bool hasEntries() const;
    bool isSummarizing() const { return !ids(ProcessingOverviewCategory::summarizing).isEmpty(); }

    friend bool operator==(const ProcessingOverviewSnapshot&, const ProcessingOverviewSnapshot&) = default;
};

}  // namespace pellora
