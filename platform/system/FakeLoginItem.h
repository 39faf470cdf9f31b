#pragma once

#include "platform/system/LoginItem.h"

#include <exception>

namespace pellora {

// A login item that answers what it is told and counts the calls; for tests. A set failure is
// thrown by every registration and unregistration, which then change nothing.
class FakeLoginItem final : public LoginItem {
public:
    explicit FakeLoginItem(Status status = Status::notRegistered) : status_(status) {}

    Status status() const override
    {
        ++statusQueries;
        return status_;
    }
    void registerItem() override
    {
        ++registrations;
        if (failure)
            std::rethrow_exception(failure);
        status_ = Status::enabled;
    }
    void unregisterItem() override
    {
        ++unregistrations;
        if (failure)
            std::rethrow_exception(failure);
        status_ = Status::notRegistered;
    }

    void setStatus(Status status) { status_ = status; }

    std::exception_ptr failure;
    mutable int statusQueries = 0;
    int registrations = 0;
    int unregistrations = 0;

private:
    Status status_;
};

}  // namespace pellora
