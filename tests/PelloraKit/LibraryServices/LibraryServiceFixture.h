#pragma once

#include "PelloraKit/LibraryServices/LibrarySave.h"
#include "PelloraKit/LibraryServices/PersistentStoreDidChange.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/fixtures/PelloraKit/LibraryFixture.h"
#include "tests/support/AsyncTestSupport.h"

#include <functional>
#include <optional>

namespace pellora::test {

// A library for the services that write it: a notification center that counts the store-changed
// notifications, and a save step that counts its saves and fails while `failSaves` is set.
struct LibraryServiceFixture {
    LibraryFixture library;
    NotificationCenter center;
    int notifications = 0;
    int saves = 0;
    bool failSaves = false;

    LibraryServiceFixture()
    {
        center.addObserver(persistentStoreDidChange(), nullptr, [this](const Notification&) { ++notifications; });
    }
    // A restore posts on a later turn of the event loop: deliver it while the center still exists.
    ~LibraryServiceFixture() { spinTurns(); }

    LibrarySave save()
    {
        return [this](ModelContext& context) {
            if (failSaves)
                throw SaveFailure();
            ++saves;
            context.save();
        };
    }
};

// The case of the `Failure` that `operation` throws; absent when it throws none.
template <class Failure>
std::optional<typename Failure::Case> failureOf(const std::function<void()>& operation)
{
    try {
        operation();
        return std::nullopt;
    } catch (const Failure& failure) {
        return failure.errorCase();
    }
}

}  // namespace pellora::test
