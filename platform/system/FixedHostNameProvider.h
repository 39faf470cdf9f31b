/*
 * Answers with the name last set, absent until one is given; no lock guards it, so setting and
 * reading must not overlap across threads.
 */
#pragma once

#include "platform/system/HostNameProvider.h"

namespace pellora {

// A name set by the test.
class FixedHostNameProvider final : public HostNameProvider {
public:
    explicit FixedHostNameProvider(std::optional<QString> name = std::nullopt) : name_(std::move(name)) {}

    std::optional<QString> displayName() const override { return name_; }
    void setDisplayName(std::optional<QString> name) { name_ = std::move(name); }

private:
    std::optional<QString> name_;
};

}  // namespace pellora
