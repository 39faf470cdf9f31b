#pragma once

#include "PelloraKit/Extraction/ArticleDestinationResolving.h"
#include "PelloraKit/Extraction/ArticleDestinationRule.h"

#include <memory>
#include <vector>

namespace pellora {

// Asks its rules in order; the first URL answered wins.
class ArticleDestinationResolver final : public ArticleDestinationResolving {
public:
    explicit ArticleDestinationResolver(std::vector<std::shared_ptr<const ArticleDestinationRule>> rules)
        : rules_(std::move(rules))
    {}
    // The portal rule, then the aggregator rule, with the hosts of the kit's site-host resource.
    static ArticleDestinationResolver standard();

    std::optional<QString> destination(const FetchedPage& page) const override;

    const std::vector<std::shared_ptr<const ArticleDestinationRule>>& rules() const { return rules_; }

private:
    std::vector<std::shared_ptr<const ArticleDestinationRule>> rules_;
};

}  // namespace pellora
