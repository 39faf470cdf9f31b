#include "tools/model-catalog/ModelCatalogPin.h"

#include "inference/summary/CompanionModelCatalog.h"
#include "inference/summary/CompanionModelInstallerFailure.h"
#include "inference/summary/ModelFileChecks.h"
#include "platform/foundation/DecodingError.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace pellora {

namespace {

using File = ModelInstallationManifest::File;

QString defaultIdentifier(const QString& name)
{
    QString id;
    for (const QChar character : name.toLower()) {
        const bool allowed = (character >= u'a' && character <= u'z') || (character >= u'0' && character <= u'9')
            || character == u'.' || character == u'-';
        id.append(allowed ? character : QChar(u'-'));
    }
    return id.left(64);
}

bool isManifestFileName(const QString& name)
{
    try {
        ModelInstallationManifest(QStringLiteral("mlx-community/check"), QString(40, u'0'),
                                  {File{.path = name, .bytes = 1, .sha256 = QString(64, u'0')}});
        return true;
    } catch (const CompanionModelInstallerFailure&) {
        return false;
    }
}

QString sha256Of(const QString& path, qint64& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ModelCatalogPin::Error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    Sha256 digest;
    bytes = 0;
    for (;;) {
        const QByteArray chunk = file.read(ModelFileChecks::chunkBytes);
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                throw ModelCatalogPin::Error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
            break;
        }
        bytes += chunk.size();
        digest.addData(chunk);
    }
    return digest.resultHex();
}

std::vector<File> filesOf(const QString& folder)
{
    const QFileInfo folderInfo(folder);
    if (!folderInfo.isDir())
        throw ModelCatalogPin::Error(QStringLiteral("%1 is not a folder").arg(folder));
    const QStringList names
        = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    std::vector<File> files;
    for (const QString& name : names) {
        if (name.startsWith(u'.'))
            continue;
        // A link (as in the hub's local cache) stands for what it points to.
        const QFileInfo info(folder + u'/' + name);
        if (info.isDir())
            throw ModelCatalogPin::Error(QStringLiteral("%1 is a sub-folder; model folders are flat").arg(name));
        if (!info.isFile())
            throw ModelCatalogPin::Error(QStringLiteral("%1 is not a regular file").arg(name));
        if (!isManifestFileName(name))
            throw ModelCatalogPin::Error(QStringLiteral("%1 is not a valid model file name").arg(name));
        qint64 bytes = 0;
        const QString sha256 = sha256Of(info.absoluteFilePath(), bytes);
        files.push_back({.path = name, .bytes = bytes, .sha256 = sha256});
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
    if (files.empty())
        throw ModelCatalogPin::Error(QStringLiteral("%1 holds no model files").arg(folder));
    return files;
}

}  // namespace

QByteArray ModelCatalogPin::entry(const Options& options)
{
    const QString name = options.repository.section(u'/', 1);
    const std::vector<File> files = filesOf(options.folder);
    const QString id = options.id.value_or(defaultIdentifier(name));
    const JsonValue model = JsonObjectBuilder()
                                .set("id", id)
                                .set("displayName", options.displayName.value_or(name))
                                .set("repository", options.repository)
                                .set("revision", options.revision)
                                .set("recommendedMemoryGigabytes", options.recommendedMemoryGigabytes)
                                .set("verified", options.verified)
                                .set("files", files)
                                .build();
    JsonValue catalog = JsonObjectBuilder().set("defaultModelID", id).build();
    catalog["models"] = JsonValue::array({model});
    try {
        CompanionModelCatalog check(Json::write(catalog));
    } catch (const CompanionModelInstallerFailure&) {
        throw Error(QStringLiteral("the entry breaks a catalog rule (id: 1-64 of a-z 0-9 . -; display name: 1-64 "
                                   "characters; memory: 1-512; repository: mlx-community/NAME; revision: 40 "
                                   "lower-case hex digits; at most 64 files, 8,000,000,000 bytes)"));
    } catch (const DecodingError& error) {
        throw Error(QStringLiteral("the entry does not decode: %1").arg(error.debugDescription()));
    }
    return Json::write(model, {.pretty = true, .escapeSlashes = false});
}

int ModelCatalogPin::run(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    const auto usage = [&err] {
        err << "usage: pellora-model-catalog pin <folder> --repository mlx-community/NAME --revision REV\n"
               "           [--id ID] [--display-name NAME] [--memory GB] [--verified]\n";
        err.flush();
        return 2;
    };
    if (arguments.size() < 2 || arguments[0] != QLatin1String("pin"))
        return usage();
    Options options;
    options.folder = arguments[1];
    bool hasRepository = false, hasRevision = false;
    for (qsizetype i = 2; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--verified")) {
            options.verified = true;
            continue;
        }
        if (i + 1 >= arguments.size())
            return usage();
        const QString& value = arguments[++i];
        if (argument == QLatin1String("--repository")) {
            options.repository = value;
            hasRepository = true;
        } else if (argument == QLatin1String("--revision")) {
            options.revision = value;
            hasRevision = true;
        } else if (argument == QLatin1String("--id")) {
            options.id = value;
        } else if (argument == QLatin1String("--display-name")) {
            options.displayName = value;
        } else if (argument == QLatin1String("--memory")) {
            bool ok = false;
            options.recommendedMemoryGigabytes = value.toLongLong(&ok);
            if (!ok)
                return usage();
        } else {
            return usage();
        }
    }
    if (!hasRepository || !hasRevision)
        return usage();
    try {
        out << QString::fromUtf8(entry(options)) << '\n';
        out.flush();
        return 0;
    } catch (const Error& error) {
        err << "pellora-model-catalog: " << error.message() << '\n';
        err.flush();
        return 1;
    }
}

}  // namespace pellora
