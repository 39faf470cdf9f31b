#pragma once

#include <functional>

namespace pellora {

// What the app needs of a software-update framework: a controller made without starting, its
// questions and notices to the app, a user-initiated check, an observable can-check flag, the
// automatic-check setting and the system-profile switch.
class SoftwareUpdater {
public:
    // The framework's questions and notices.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual bool supportsGentleScheduledUpdateReminders() const = 0;
        virtual void willShowUpdate(bool userInitiated) = 0;
        virtual void didGiveUserAttentionToUpdate() = 0;
        virtual void willFinishUpdateSession() = 0;
        // True postpones the relaunch after an installed update; `relaunch` may be called later, or
        // never.
        virtual bool shouldPostponeRelaunch(std::function<void()> relaunch) = 0;
    };

    virtual ~SoftwareUpdater() = default;

    // Whether this build updates itself at all.
    virtual bool isAvailable() const = 0;
    virtual void setDelegate(Delegate* delegate) = 0;
    virtual void setSendsSystemProfile(bool sends) = 0;
    // Called with the current value at once and with every change, possibly on another thread.
    virtual void observeCanCheckForUpdates(std::function<void(bool)> observer) = 0;
    virtual void start() = 0;
    virtual void checkForUpdates() = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool checks) = 0;
};

// This build installs through the system's package manager, which also updates it: nothing here
// checks, downloads or relaunches.
class DisabledUpdater final : public SoftwareUpdater {
public:
    bool isAvailable() const override { return false; }
    void setDelegate(Delegate*) override {}
    void setSendsSystemProfile(bool) override {}
    void observeCanCheckForUpdates(std::function<void(bool)> observer) override { observer(false); }
    void start() override {}
    void checkForUpdates() override {}
    bool automaticallyChecksForUpdates() const override { return false; }
    void setAutomaticallyChecksForUpdates(bool) override {}
};

}  // namespace pellora
