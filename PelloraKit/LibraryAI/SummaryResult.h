#pragma once

#include "PelloraKit/LibraryAI/TagAliases.h"

#include <QString>
#include <QStringList>

namespace pellora {

// What a summarizer makes of an article: the summary, one of the offered category names (spelled
// as offered), tag names whose normalised keys differ, in the order produced, and their aliases.
struct SummaryResult {
    QString tldr{};
    QString category{};
    QStringList tags{};
    TagAliases tagAliases{};

    friend bool operator==(const SummaryResult&, const SummaryResult&) = default;
};

}  // namespace pellora
