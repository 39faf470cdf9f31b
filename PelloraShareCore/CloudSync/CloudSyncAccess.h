#pragma once

namespace pellora {

// One held permission to do cloud work: a shared lock on "access.lock", released (and its
// descriptor closed) when the last reference goes away.
class CloudSyncAccess {
public:
    explicit CloudSyncAccess(int descriptor) : descriptor_(descriptor) {}
    ~CloudSyncAccess();
    CloudSyncAccess(const CloudSyncAccess&) = delete;
    CloudSyncAccess& operator=(const CloudSyncAccess&) = delete;

    int descriptor() const { return descriptor_; }

private:
    int descriptor_;
};

}  // namespace pellora
