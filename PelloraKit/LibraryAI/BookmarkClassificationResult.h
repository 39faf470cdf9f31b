#pragma once

#include "PelloraKit/LibraryAI/TagAliases.h"

#include <QString>
#include <QStringList>

namespace pellora {

// What a summarizer makes of a short bulletin: a category and tags, without a summary.
struct BookmarkClassificationResult {
    QString category{};
    QStringList tags{};
    TagAliases tagAliases{};

    friend bool operator==(const BookmarkClassificationResult&, const BookmarkClassificationResult&) = default;
};

}  // namespace pellora
