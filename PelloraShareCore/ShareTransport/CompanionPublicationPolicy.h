#pragma once

#include "PelloraShareCore/Identity/SharedCompanionStore.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionSender.h"

#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace pellora {

// Whether the companion is published in this build, and the two builders that make companion
// parts only when it is.
class CompanionPublicationPolicy {
public:
    // Public exactly when "PelloraMacCompanionPublic" holds the string "YES".
    explicit CompanionPublicationPolicy(const QVariantMap& switches);
    explicit CompanionPublicationPolicy(bool isPublic) : isPublic_(isPublic) {}
    // This build's switches (BuildSwitches::values()).
    static CompanionPublicationPolicy current();

    bool isPublic() const { return isPublic_; }

    template <typename Build>
    auto valueIfPublic(Build&& build) const -> std::optional<std::invoke_result_t<Build>>
    {
        if (!isPublic_)
            return std::nullopt;
        return std::forward<Build>(build)();
    }

    using ShareCompanion = std::pair<std::optional<SharedCompanionStore>, std::optional<ShareCompanionSender>>;
    ShareCompanion makeShareCompanion(
        bool enabled, const std::function<SharedCompanionStore()>& store,
        const std::function<std::shared_ptr<ShareCompanionTransport>(const QString&)>& transport,
        const Clock& clock) const;

private:
    bool isPublic_;
};

}  // namespace pellora
