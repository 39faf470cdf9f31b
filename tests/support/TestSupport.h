#pragma once

#include <QString>
#include <functional>

namespace pellora::test {

// Work that must run before the Qt application object exists (custom URL schemes, for one).
// Register from a static initialiser in a test file: static const bool r = beforeApplication(fn);
bool beforeApplication(std::function<void()> hook);
void runBeforeApplicationHooks();

// A fresh private directory for one test, removed when the returned object dies.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const QString& path() const { return path_; }
    QString file(const QString& name) const;

private:
    QString path_;
};

}  // namespace pellora::test
