/*
 * Checks and holds the description of a model to install, and converts its file entries to and
 * from JSON. The constructor moves its arguments into the members and then tests them in turn:
 * repository, revision, file count, paths, sizes and digests. The first rule that fails throws, so
 * no manifest with a bad value comes into being. A File read from JSON has not met these rules
 * until it is passed to the constructor.
 */
#include "inference/summary/ModelInstallationManifest.h"

#include "inference/summary/CompanionModelInstallerFailure.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Text.h"

#include <QSet>

namespace pellora {

namespace {

bool isNameScalar(char32_t scalar)
{
    return (scalar >= U'a' && scalar <= U'z') || (scalar >= U'A' && scalar <= U'Z')
        || (scalar >= U'0' && scalar <= U'9') || scalar == U'.' || scalar == U'_' || scalar == U'-';
}

bool isHexScalar(char32_t scalar)
{
    return (scalar >= U'0' && scalar <= U'9') || (scalar >= U'a' && scalar <= U'f');
}

// True for empty text as well, so each caller pairs it with a length test.
template <typename Predicate>
bool everyScalar(const QString& text, Predicate predicate)
{
    for (const char32_t scalar : Text::scalars(text)) {
        if (!predicate(scalar))
            return false;
    }
    return true;
}

bool isLowerHex(const QString& text, qsizetype length)
{
    // The two tests need each other: a combining mark does not raise the grapheme count, but the
    // scalar test refuses it.
    return Text::graphemeCount(text) == length && everyScalar(text, isHexScalar);
}

bool isValidModelName(const QString& name)
{
    const qsizetype length = Text::graphemeCount(name);
    return length >= 1 && length <= 96 && everyScalar(name, isNameScalar) && !name.startsWith(u'.')
        && !name.endsWith(u'.');
}

bool isValidFile(const ModelInstallationManifest::File& file)
{
    // Since "/" is refused, a path is always a plain name inside the folder. Refusing a leading
    // "." keeps it apart from the ".partial-" names used while staging.
    const qsizetype length = Text::graphemeCount(file.path);
    return length >= 1 && !file.path.startsWith(u'.') && length <= 128 && everyScalar(file.path, isNameScalar)
        && file.bytes >= 1 && file.bytes <= ModelInstallationManifest::maximumTotalBytes && isLowerHex(file.sha256, 64);
}

}  // namespace

ModelInstallationManifest::File ModelInstallationManifest::File::fromJson(const JsonReader& in)
{
    return {
        .path = in.required<QString>("path"),
        .bytes = in.required<qint64>("bytes"),
        .sha256 = in.required<QString>("sha256"),
    };
}

JsonValue ModelInstallationManifest::File::toJson() const
{
    return JsonObjectBuilder().set("path", path).set("bytes", bytes).set("sha256", sha256).build();
}

ModelInstallationManifest::ModelInstallationManifest(QString repository, QString revision, std::vector<File> files)
    : repository_(std::move(repository)), revision_(std::move(revision)), files_(std::move(files))
{
    const auto invalid
        = [] { throw CompanionModelInstallerFailure(CompanionModelInstallerFailure::Case::invalidManifest); };
    static const QString owner = QStringLiteral("mlx-community/");
    if (!repository_.startsWith(owner) || !isValidModelName(repository_.mid(owner.size())))
        invalid();
    if (!isLowerHex(revision_, 40))
        invalid();
    if (files_.empty() || qsizetype(files_.size()) > maximumFileCount)
        invalid();
    QSet<QString> lowerCasedPaths;
    for (const File& file : files_) {
        // "A.bin" and "a.bin" would be one file on a file system that ignores case.
        const QString lowerCased = Text::lowercased(file.path);
        if (lowerCasedPaths.contains(lowerCased))
            invalid();
        lowerCasedPaths.insert(lowerCased);
    }
    qint64 total = 0;
    for (const File& file : files_) {
        if (!isValidFile(file))
            invalid();
        total += file.bytes;  // each at most 8e9 and at most 64 of them: no overflow
    }
    if (total > maximumTotalBytes)
        invalid();
}

qint64 ModelInstallationManifest::totalBytes() const
{
    // The constructor demands at least one file of at least one byte, so the sum can serve as a
    // divisor.
    qint64 total = 0;
    for (const File& file : files_)
        total += file.bytes;
    return total;
}

}  // namespace pellora
