#pragma once

#include "PelloraKit/CompanionRecords/CompanionResult.h"

#include <QString>
#include <QUuid>
#include <optional>

namespace pellora {

// Which of a bookmark's two summaries a value stands for.
enum class CompanionSummarySource { regular, mac };

constexpr std::array<RawName<CompanionSummarySource>, 2> rawNames(CompanionSummarySource)
{
    return {{{CompanionSummarySource::regular, "regular"}, {CompanionSummarySource::mac, "mac"}}};
}

// The summary to show.
struct CompanionSummarySelection {
    QString text;
    CompanionSummarySource source = CompanionSummarySource::regular;
    std::optional<Date> completedAt;  // the Mac result's; absent for the regular summary
    friend bool operator==(const CompanionSummarySelection&, const CompanionSummarySelection&) = default;
};

// A one-line form of a summary, at most 160 characters.
struct CompanionSummaryPreview {
    static constexpr qsizetype maximumLength = 160;

    QString text;
    CompanionSummarySource source = CompanionSummarySource::regular;

    // White-space runs collapse to one space (none at the ends); a longer text is cut to 159
    // characters, trimmed, plus "…". Absent when nothing but white space is left.
    static std::optional<CompanionSummaryPreview> make(const QString& text, CompanionSummarySource source);

    friend bool operator==(const CompanionSummaryPreview&, const CompanionSummaryPreview&) = default;
};

// A Mac result with the bookmark whose request produced it.
struct CompanionMacResult {
    CompanionResult result;
    QUuid sourceBookmarkID;
    friend bool operator==(const CompanionMacResult&, const CompanionMacResult&) = default;
};

}  // namespace pellora
