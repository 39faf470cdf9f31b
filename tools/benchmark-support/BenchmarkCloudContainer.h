#pragma once

#include "platform/cloud/CloudContainer.h"

#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace pellora {

// A cloud stand-in container in a private temporary root, its account signed in to `scope`, that
// polls the account file on every call (a benchmark measures the calls, not the poll interval).
// The root and everything in it is removed with the object. Throws std::runtime_error when the
// root can't be made, and the file-system error when the container's directory can't.
class BenchmarkCloudContainer {
public:
    explicit BenchmarkCloudContainer(const QString& name, QString scope = QStringLiteral("_bench"));
    ~BenchmarkCloudContainer();

    CloudContainer& container() { return *container_; }
    const QString& scope() const { return scope_; }
    QString rootPath() const { return root_.path(); }

private:
    QTemporaryDir root_;
    QString scope_;
    std::unique_ptr<CloudContainer> container_;
};

}  // namespace pellora
