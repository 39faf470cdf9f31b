#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QUrl>

// One QLoggingCategory per area, named "<identifier prefix>.<Category>" ("app.pellora.Defaults"),
// so QT_LOGGING_RULES can switch areas by name. Log lines never carry a URL's query, a token or
// article text.
namespace pellora::Logging {

// The category of `area`; the same object on every call, from any thread.
const QLoggingCategory& category(const QString& area);

// The full category name of `area`.
QString categoryName(const QString& area);

// A URL as it may appear in a log line: scheme, host, port and path; no user, query or fragment.
QString loggableUrl(const QUrl& url);

}  // namespace pellora::Logging

// Declares a function returning the category of an area, for qCDebug/qCWarning:
//   PELLORA_LOGGING_CATEGORY(lcDefaults, "Defaults")  ...  qCWarning(lcDefaults) << "...";
#define PELLORA_LOGGING_CATEGORY(function, area)                                                                       \
    static const QLoggingCategory& function()                                                                          \
    {                                                                                                                  \
        static const QLoggingCategory& category = ::pellora::Logging::category(QStringLiteral(area));                  \
        return category;                                                                                               \
    }
