#pragma once

#include "PelloraKit/Extraction/ReadabilityResult.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <optional>
#include <stop_token>

namespace pellora {

// Turns a fetched page into article text blocks and metadata.
class ReadabilityEngine {
public:
    virtual ~ReadabilityEngine() = default;

    // Absent when the script's answer was JSON null; a page without an article still gives a
    // result with its metadata. Throws ReadabilityHTMLDocumentBuilderError, ReadabilityBridgeError,
    // ReadabilityEngineError, CancellationError, and the web view's (WebViewError) or the library
    // resource's (FileSystemError) errors as they are.
    virtual QCoro::Task<std::optional<ReadabilityResult>> parse(QString html, QUrl pageURL, std::stop_token stop) = 0;
};

}  // namespace pellora
