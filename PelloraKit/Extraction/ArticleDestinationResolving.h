#pragma once

#include "PelloraKit/Extraction/FetchedPage.h"

#include <QString>
#include <optional>

namespace pellora {

// Finds the publisher's article behind a fetched page, if it stands for one.
class ArticleDestinationResolving {
public:
    virtual ~ArticleDestinationResolving() = default;
    virtual std::optional<QString> destination(const FetchedPage& page) const = 0;
};

}  // namespace pellora
