/*
 * Pins a model folder as a JSON entry holding the size and SHA-256 of its files, and assembles a
 * catalog from such entries. run() reads the command line and hands over to entry() or catalog().
 * entry() gets its file list from filesOf(), which hashes the folder; catalog() picks pinned
 * models by id and copies them through catalogEntry(). Both pass their result through
 * checkCatalog() before returning text, so a document the catalog reader refuses is not printed.
 * Refusals travel as ModelCatalogPin::Error, which run() turns into a message and exit code 1.
 */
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
#include <functional>

namespace pellora {

namespace {

using File = ModelInstallationManifest::File;

// Lower-cases the name, puts a hyphen for each character outside a-z, 0-9, dot and hyphen, and
// cuts the result to 64: "My_Model 4bit" becomes "my-model-4bit". An empty name gives an empty id,
// which is left to checkCatalog().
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

// Asks the manifest's own constructor instead of repeating its naming rules here. The other
// arguments are the same on each call, so the answer depends on the name alone.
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

// Reads the file in chunks, so that a large model file is never held in memory whole. `bytes`
// counts what was read, not what the directory reports, so size and digest describe the same data.
QString sha256Of(const QString& path, qint64& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ModelCatalogPin::Error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    Sha256 digest;
    bytes = 0;
    for (;;) {
        const QByteArray chunk = file.read(ModelFileChecks::chunkBytes);
        // An empty chunk means either the end of the file or a failed read. Without the error
        // check, a read that broke off would yield the digest of a partial file.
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
    // Hidden and System make the listing include dangling links and special files, so that they
    // are refused below instead of silently missing from the entry.
    const QStringList names
        = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    std::vector<File> files;
    for (const QString& name : names) {
        // Comes before the type checks, so a hidden folder such as .cache is passed over and not
        // refused as a sub-folder.
        if (name.startsWith(u'.'))
            continue;
        // A link (as in the hub's local cache) stands for what it points to.
        const QFileInfo info(folder + u'/' + name);
        if (info.isDir())
            throw ModelCatalogPin::Error(QStringLiteral("%1 is a sub-folder; model folders are flat").arg(name));
        if (!info.isFile())
            throw ModelCatalogPin::Error(QStringLiteral("%1 is not a regular file").arg(name));
        // Checked before hashing, so a bad name is refused without first reading its file.
        if (!isManifestFileName(name))
            throw ModelCatalogPin::Error(QStringLiteral("%1 is not a valid model file name").arg(name));
        qint64 bytes = 0;
        const QString sha256 = sha256Of(info.absoluteFilePath(), bytes);
        files.push_back({.path = name, .bytes = bytes, .sha256 = sha256});
    }
    // Compares by character code, whatever the directory order or locale, so the same folder gives
    // the same entry. Upper case sorts first: "README.md" comes before "config.json".
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
    // Also reached when the folder holds nothing but dot files.
    if (files.empty())
        throw ModelCatalogPin::Error(QStringLiteral("%1 holds no model files").arg(folder));
    return files;
}

// Writes the catalog out and reads it back through CompanionModelCatalog, whose object is built
// only to see whether it throws. Both kinds of failure become ModelCatalogPin::Error, the type
// that run() reports.
void checkCatalog(const JsonValue& catalog)
{
    try {
        CompanionModelCatalog check(Json::write(catalog));
    } catch (const CompanionModelInstallerFailure&) {
        throw ModelCatalogPin::Error(
            QStringLiteral("the entry breaks a catalog rule (id: 1-64 of a-z 0-9 . -; display name: 1-64 "
                           "characters; memory: 1-512; repository: mlx-community/NAME; revision: 40 "
                           "lower-case hex digits; at most 64 files, 8,000,000,000 bytes)"));
    } catch (const DecodingError& error) {
        throw ModelCatalogPin::Error(QStringLiteral("the entry does not decode: %1").arg(error.debugDescription()));
    }
}

// One pinned entry with the catalog's keys only, in the catalog's order.
JsonValue catalogEntry(const JsonValue& pin)
{
    static const char* const keys[] = {"id", "displayName", "repository", "revision", "recommendedMemoryGigabytes"};
    JsonValue model = JsonValue::object();
    for (const char* key : keys) {
        if (!pin.contains(key))
            throw ModelCatalogPin::Error(QStringLiteral("a pinned entry lacks \"%1\"").arg(QLatin1String(key)));
        model[key] = pin[key];
    }
    // A model is verified only once it passed the evaluation gate on this engine, which the pin
    // then records.
    model["verified"] = pin.value("verified", false);
    if (!pin.contains("files") || !pin["files"].is_array())
        throw ModelCatalogPin::Error(QStringLiteral("a pinned entry lacks its \"files\""));
    model["files"] = JsonValue::array();
    for (const JsonValue& file : pin["files"]) {
        // Only the presence of the three keys is tested here; their values are copied as they
        // stand and judged later by checkCatalog().
        if (!file.is_object() || !file.contains("path") || !file.contains("bytes") || !file.contains("sha256"))
            throw ModelCatalogPin::Error(QStringLiteral("a pinned file lacks its path, bytes or sha256"));
        model["files"].push_back({{"path", file["path"]}, {"bytes", file["bytes"]}, {"sha256", file["sha256"]}});
    }
    return model;
}

}  // namespace

QByteArray ModelCatalogPin::entry(const Options& options)
{
    // Everything after the first slash: "mlx-community/Foo-4bit" gives "Foo-4bit". Without a slash
    // the name is empty.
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
    // The check takes a whole catalog, so the entry is wrapped in one where it is the sole model
    // and the default. Only the entry itself is returned.
    JsonValue catalog = JsonObjectBuilder().set("defaultModelID", id).build();
    catalog["models"] = JsonValue::array({model});
    checkCatalog(catalog);
    return Json::write(model, {.pretty = true, .escapeSlashes = false});
}

QByteArray ModelCatalogPin::catalog(const QByteArray& pins, const QStringList& order, const QString& defaultModelID)
{
    JsonValue document;
    try {
        document = Json::parse(pins);
    } catch (const DecodingError& error) {
        throw Error(QStringLiteral("the pins are not JSON: %1").arg(error.debugDescription()));
    }
    if (!document.is_object() || !document.contains("models") || !document["models"].is_array())
        throw Error(QStringLiteral("the pins hold no \"models\" array"));
    JsonValue models = JsonValue::array();
    // The given ids set the order of the models in the result; pins not named are left out.
    for (const QString& id : order) {
        const auto& pinned = document["models"];
        // Elements that are not objects or have no id are skipped, not refused. If two pins share
        // an id, the first is taken.
        const auto found = std::find_if(pinned.begin(), pinned.end(), [&id](const JsonValue& pin) {
            return pin.is_object() && pin.contains("id") && pin["id"] == id.toStdString();
        });
        if (found == pinned.end())
            throw Error(QStringLiteral("no pinned model is named %1").arg(id));
        models.push_back(catalogEntry(*found));
    }
    JsonValue catalog = JsonValue::object();
    catalog["defaultModelID"] = defaultModelID.toStdString();
    catalog["models"] = std::move(models);
    checkCatalog(catalog);
    return Json::write(catalog, {.pretty = true, .escapeSlashes = false}) + '\n';
}

// Returns the exit code: 0 when the document was written, 1 when the input was refused, 2 for a
// malformed command line.
int ModelCatalogPin::run(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    // The document on `out` and 0, or the refusal on `err` and 1.
    const auto printed = [&out, &err](const std::function<QByteArray()>& document) {
        try {
            // The document is complete before anything is streamed, so a refusal leaves `out`
            // untouched.
            out << QString::fromUtf8(document());
            out.flush();
            return 0;
        } catch (const Error& error) {
            err << "pellora-model-catalog: " << error.message() << '\n';
            err.flush();
            return 1;
        }
    };
    const auto usage = [&err] {
        err << "usage: pellora-model-catalog pin <folder> --repository mlx-community/NAME --revision REV\n"
               "           [--id ID] [--display-name NAME] [--memory GB] [--verified]\n"
               "       pellora-model-catalog catalog <pins.json> --default ID ID...\n";
        err.flush();
        return 2;
    };
    // The positions are fixed: the pins file, then --default and its id, then the models. Any
    // other shape falls through to the usage text.
    if (arguments.size() >= 4 && arguments[0] == QLatin1String("catalog")
        && arguments[2] == QLatin1String("--default")) {
        QFile pins(arguments[1]);
        if (!pins.open(QIODevice::ReadOnly)) {
            err << "pellora-model-catalog: cannot read " << arguments[1] << ": " << pins.errorString() << '\n';
            err.flush();
            return 1;
        }
        // With no ids after the default, the catalog holds the default alone. A given list is used
        // as it stands: "--default a b c" yields b and c, without adding a.
        QStringList order = arguments.mid(4);
        if (order.isEmpty())
            order.append(arguments[3]);
        const QByteArray pinned = pins.readAll();
        return printed([&] { return catalog(pinned, order, arguments[3]); });
    }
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
        // Every option except --verified takes a value, so one standing last is a usage error.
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
            // `ok` tells a typed 0 from text that is no number, as both convert to 0. The range is
            // left to checkCatalog().
            options.recommendedMemoryGigabytes = value.toLongLong(&ok);
            if (!ok)
                return usage();
        } else {
            return usage();
        }
    }
    // The flags record that the option was given, so an empty value gets past this test and is
    // judged with the rest of the entry.
    if (!hasRepository || !hasRevision)
        return usage();
    return printed([&] { return entry(options) + '\n'; });
}

}  // namespace pellora
