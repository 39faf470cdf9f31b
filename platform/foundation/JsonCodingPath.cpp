/*
 * Turns a path into a JSON document into readable text and appends it to a description.
 */
#include "platform/foundation/JsonCodingPath.h"

namespace pellora {

QString jsonCodingPathText(const JsonCodingPath& path)
{
    QString text;
    for (const JsonCodingKey& step : path) {
        if (step.index >= 0) {
            text += QLatin1Char('[') + QString::number(step.index) + QLatin1Char(']');
        } else {
            // Only keys after the first get a dot, while an index attaches directly: items, 2, job
            // gives "items[2].job".
            if (!text.isEmpty())
                text += QLatin1Char('.');
            text += QString::fromStdString(step.key);
        }
    }
    return text;
}

QString describeWithCodingPath(const QString& description, const JsonCodingPath& path)
{
    if (path.empty())
        return description;
    return description + QStringLiteral(" (coding path: ") + jsonCodingPathText(path) + QLatin1Char(')');
}

}  // namespace pellora
