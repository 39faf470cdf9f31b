#pragma once

#include "platform/foundation/Error.h"

namespace pellora {

// Bytes handed back as an archived record or change token that are not one.
class CloudArchiveError final : public Error {
public:
    QString typeName() const override { return QStringLiteral("CloudArchiveError"); }
    QString caseName() const override { return QStringLiteral("malformedArchive"); }
};

}  // namespace pellora
