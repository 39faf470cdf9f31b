#pragma once

#include <QList>
#include <QVersionNumber>

namespace pellora {

class RecordType;

// The record types a container stores, in order, with the schema's version.
class Schema {
public:
    Schema(QList<const RecordType*> types, QVersionNumber version = QVersionNumber(1, 0, 0))
        : types_(std::move(types)), version_(std::move(version))
    {}

    const QList<const RecordType*>& types() const { return types_; }
    const QVersionNumber& version() const { return version_; }

private:
    QList<const RecordType*> types_;
    QVersionNumber version_;
};

}  // namespace pellora
