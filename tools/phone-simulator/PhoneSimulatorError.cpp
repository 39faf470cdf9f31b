/*
 * Builds the error's text, such as "PhoneSimulatorError.timedOut", adding ": " and the detail if
 * set.
 */
#include "tools/phone-simulator/PhoneSimulatorError.h"

namespace pellora {

QString PhoneSimulatorError::debugDescription() const
{
    const QString name = typeName() + u'.' + caseName();
    return detail_.isEmpty() ? name : name + QStringLiteral(": ") + detail_;
}

}  // namespace pellora
