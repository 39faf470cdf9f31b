#pragma once

#include <QObject>

namespace pellora {

// Bumped on the main thread after every stored attempt, so views know to read the store again.
class ProcessingDiagnosticsObserver : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 revision READ revision WRITE setRevision NOTIFY revisionChanged)

public:
    using QObject::QObject;

    qint64 revision() const { return revision_; }
    // Notifies only when the value changes.
    void setRevision(qint64 revision);

signals:
    void revisionChanged(qint64 revision);

private:
    qint64 revision_ = 0;
};

}  // namespace pellora
