#pragma once

#include "platform/foundation/Error.h"

#include <QString>
#include <QStringList>

namespace pellora {

// Why a companion value could not be read from JSON. Stands in for the foundation's decoding error
// until the shared JSON layer is available; the cases and their meaning are the same.
class CompanionDecodingError final : public Error {
public:
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

    CompanionDecodingError(Kind kind, QStringList codingPath, QString description)
        : kind_(kind), codingPath_(std::move(codingPath)), description_(std::move(description)) {}

    Kind kind() const { return kind_; }
    const QStringList& codingPath() const { return codingPath_; }
    const QString& description() const { return description_; }

    QString typeName() const override { return QStringLiteral("DecodingError"); }
    QString caseName() const override;
    QString debugDescription() const override;

private:
    Kind kind_;
    QStringList codingPath_;
    QString description_;
};

}  // namespace pellora
