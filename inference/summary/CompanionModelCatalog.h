#pragma once

#include "inference/summary/CompanionModelDescriptor.h"

#include <QByteArray>
#include <optional>
#include <vector>

namespace pellora {

// The downloadable models, validated and immutable, from the catalog document:
//   {"defaultModelID": "...", "models": [{"id", "displayName", "repository", "revision",
//    "recommendedMemoryGigabytes", "verified", "files": [{"path", "bytes", "sha256"}]}]}
// Every key is required; others are ignored.
class CompanionModelCatalog {
public:
    static constexpr qsizetype maximumDocumentBytes = 262144;

    // In this order: a document over maximumDocumentBytes is invalidManifest before any decoding;
    // a decoding failure (not JSON, a missing key, a wrong type) is the DecodingError unchanged;
    // then 1 to 16 models with distinct ids, a defaultModelID naming one of them, and for each
    // model an id of 1 to 64 characters of a-z 0-9 . -, a displayName of 1 to 64 characters, a
    // recommendedMemoryGigabytes of 1 to 512 and a valid manifest; any of these failing is
    // invalidManifest (CompanionModelInstallerFailure), with no detail and no partial catalog.
    explicit CompanionModelCatalog(const QByteArray& data);

    // Resource path of the catalog built into the program; the file exists only when the build had
    // a catalog to embed.
    static QString resourcePath() { return QStringLiteral(":/CompanionModelCatalog.json"); }

    const std::vector<CompanionModelDescriptor>& models() const { return models_; }
    const QString& defaultModelID() const { return defaultModelID_; }

    // The first model with exactly this id.
    std::optional<CompanionModelDescriptor> descriptor(const QString& id) const;
    // The model named by defaultModelID (the first model should none be).
    const CompanionModelDescriptor& defaultModel() const;

private:
    std::vector<CompanionModelDescriptor> models_;
    QString defaultModelID_;
};

}  // namespace pellora
