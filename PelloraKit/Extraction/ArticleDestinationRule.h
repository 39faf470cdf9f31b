#pragma once

#include "PelloraKit/Extraction/FetchedPage.h"

#include <QString>
#include <optional>

namespace pellora {

// Says whether a fetched page only points at an article elsewhere (a portal or aggregator page) and
// where. Pure: no network, no files, no errors; safe on any thread.
class ArticleDestinationRule {
public:
    virtual ~ArticleDestinationRule() = default;
    // The absolute URL of the article the page stands for, or absent.
    virtual std::optional<QString> destination(const FetchedPage& page) const = 0;
};

}  // namespace pellora
