#pragma once

#include "platform/foundation/Date.h"

#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>
#include <variant>

namespace pellora {

// One stored value of a record field. std::monostate is "absent" and only occurs in optional fields.
using FieldValue = std::variant<std::monostate, bool, qint64, double, QString, QUuid, Date, QStringList>;

// Exact comparison: doubles and dates compare by their bits, so a baseline comparison never
// mistakes -0.0 for 0.0 or leaves a NaN permanently "changed".
bool sameFieldValue(const FieldValue& a, const FieldValue& b);

}  // namespace pellora
