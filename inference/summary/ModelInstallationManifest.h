#pragma once

#include "platform/foundation/JsonFwd.h"

#include <QString>
#include <vector>

namespace pellora {

// What an installed model consists of: the hub repository, the pinned revision and every file
// with its exact size and SHA-256 digest. Only the validating constructor makes one, so every
// manifest keeps to these rules, which let its values go into download addresses and file names
// without escaping:
//   - repository: "mlx-community/" and a name of 1 to 96 characters of A-Z a-z 0-9 . _ - that
//     neither begins nor ends with ".";
//   - revision: 40 characters of 0-9 a-f;
//   - 1 to 64 files whose paths differ even in lower case; each path 1 to 128 characters of
//     A-Z a-z 0-9 . _ - not beginning with "."; each file 1 to 8,000,000,000 bytes, 8,000,000,000
//     in all; each digest 64 characters of 0-9 a-f.
// Characters are tested scalar by scalar; lengths count user-perceived characters.
class ModelInstallationManifest {
public:
    struct File {
        QString path;
        qint64 bytes = 0;
        QString sha256;

        // {"path", "bytes", "sha256"}, all required.
        static File fromJson(const JsonReader& in);
        JsonValue toJson() const;
        friend bool operator==(const File&, const File&) = default;
    };

    static constexpr qint64 maximumTotalBytes = 8'000'000'000;
    static constexpr qsizetype maximumFileCount = 64;

    // Throws CompanionModelInstallerFailure invalidManifest when a rule fails; keeps the values
    // exactly as given.
    ModelInstallationManifest(QString repository, QString revision, std::vector<File> files);

    const QString& repository() const { return repository_; }
    const QString& revision() const { return revision_; }
    const std::vector<File>& files() const { return files_; }
    // The sum of every file's bytes (at most maximumTotalBytes).
    qint64 totalBytes() const;

    friend bool operator==(const ModelInstallationManifest&, const ModelInstallationManifest&) = default;

private:
    QString repository_;
    QString revision_;
    std::vector<File> files_;
};

}  // namespace pellora
