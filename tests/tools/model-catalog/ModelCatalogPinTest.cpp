/*
 * Runs the model-catalog command in-process on a scratch model folder and compares its output with
 * the application's catalog parser and with an external digest tool. The fixture lays down a
 * folder the command accepts, and pin() passes arguments to ModelCatalogPin::run and gathers
 * status, output and errors. Status 0 stands for success, 1 for input that is refused and 2 for a
 * command line that cannot be read. A second group reads the pins and the shipped catalog from the
 * source tree and requires the shipped bytes to be what the pins produce.
 */
#include "tools/model-catalog/ModelCatalogPin.h"

#include "inference/summary/CompanionModelCatalog.h"
#include "platform/foundation/Json.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <gtest/gtest.h>

using namespace pellora;
using namespace pellora::test;

namespace {

const QString revision = QStringLiteral("89abcdef0123456789abcdef0123456789abcdef");

// Returns void because ASSERT_TRUE leaves a function with a plain return; a failure stops this
// helper but not its caller. The QFile is closed, and so flushed, on return, before the command or
// sha256sum opens the path.
void write(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// Takes the digest from a separate program so that the expected value does not come from the code
// under test. The output is the digest, a space and then the name, hence the first section. A
// timeout or a failing exit gives an empty string, which no real digest matches.
QString sha256sum(const QString& path)
{
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {path});
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return {};
    return QString::fromLatin1(process.readAllStandardOutput()).section(u' ', 0, 0);
}

struct Result {
    int status;
    QString out;
    QString err;
};

Result pin(const QStringList& arguments)
{
    QString out, err;
    QTextStream outStream(&out), errStream(&err);
    const int status = ModelCatalogPin::run(arguments, outStream, errStream);
    return {status, out, err};
}

class ModelCatalogPinTest : public testing::Test {
protected:
    ModelCatalogPinTest()
    {
        write(scratch.file("config.json"), R"({"model_type": "qwen2"})");
        write(scratch.file("abc"), "xyz");
        // Both names start with a dot and must not appear in the entry. The .git folder matters as
        // a directory too: an ordinary subdirectory makes the command fail with 1, so success
        // shows that a hidden one is exempt.
        write(scratch.file(".gitattributes"), "*.safetensors filter=lfs");
        QDir(scratch.path()).mkdir(".git");
    }

    QStringList arguments(const QStringList& extra = {}) const
    {
        return QStringList{"pin",        scratch.path(), "--repository", "mlx-community/Tiny-Model_0.5B-4bit",
                           "--revision", revision}
        + extra;
    }

    ScratchDirectory scratch;
};

}  // namespace

TEST_F(ModelCatalogPinTest, PrintsAnEntryTheCatalogAccepts)
{
    const Result result = pin(arguments({"--memory", "4", "--verified"}));
    ASSERT_EQ(result.status, 0) << result.err.toStdString();
    const JsonValue entry = Json::parse(result.out.toUtf8());
    // With no --id, the part of the repository after the slash becomes the id, in lower case and
    // with the underscore turned into a hyphen. The display name keeps that part as written.
    EXPECT_EQ(entry["id"], "tiny-model-0.5b-4bit");
    EXPECT_EQ(entry["displayName"], "Tiny-Model_0.5B-4bit");
    EXPECT_EQ(entry["repository"], "mlx-community/Tiny-Model_0.5B-4bit");
    EXPECT_EQ(entry["revision"], revision.toStdString());
    EXPECT_EQ(entry["recommendedMemoryGigabytes"], 4);
    EXPECT_EQ(entry["verified"], true);
    ASSERT_EQ(entry["files"].size(), 2u);  // hidden entries left out
    // The order is by name and not by creation: the fixture wrote config.json first. The 3 bytes
    // are the text xyz.
    EXPECT_EQ(entry["files"][0]["path"], "abc");
    EXPECT_EQ(entry["files"][0]["bytes"], 3);
    EXPECT_EQ(entry["files"][1]["path"], "config.json");
    for (const auto& file : entry["files"]) {
        const QString path = scratch.file(QString::fromStdString(file["path"].get<std::string>()));
        EXPECT_EQ(QString::fromStdString(file["sha256"].get<std::string>()), sha256sum(path));
    }

    // The entry is wrapped into a one-model catalog for the real parser, so that a change of
    // format on one side shows up here.
    JsonValue catalog = {{"defaultModelID", entry["id"]}, {"models", JsonValue::array({entry})}};
    const CompanionModelCatalog parsed(Json::write(catalog));
    EXPECT_EQ(parsed.models()[0].manifest.files().size(), 2u);
    EXPECT_TRUE(parsed.models()[0].isVerified);
}

TEST_F(ModelCatalogPinTest, OptionsNameTheEntry)
{
    const Result result = pin(arguments({"--id", "tiny.q4", "--display-name", "Tiny \u30e2\u30c7\u30eb"}));
    ASSERT_EQ(result.status, 0) << result.err.toStdString();
    const JsonValue entry = Json::parse(result.out.toUtf8());
    EXPECT_EQ(entry["id"], "tiny.q4");
    EXPECT_EQ(entry["displayName"], "Tiny \u30e2\u30c7\u30eb");
    EXPECT_EQ(entry["verified"], false);
}

TEST_F(ModelCatalogPinTest, RefusesWhatCannotBeInstalled)
{
    // Each change to the folder is undone before the next check, so a status of 1 has one cause.
    // The last call of the test, with status 0, shows that the folder was restored.
    QDir(scratch.path()).mkdir("weights");
    EXPECT_EQ(pin(arguments()).status, 1);
    QDir(scratch.path()).rmdir("weights");

    write(scratch.file("bad name.json"), "x");
    EXPECT_EQ(pin(arguments()).status, 1);
    QFile::remove(scratch.file("bad name.json"));

    EXPECT_EQ(pin(arguments({"--id", "Upper"})).status, 1);
    EXPECT_EQ(pin(arguments({"--memory", "0"})).status, 1);
    EXPECT_EQ(pin({"pin", scratch.path(), "--repository", "someone/model", "--revision", revision}).status, 1);
    EXPECT_EQ(pin({"pin", scratch.path(), "--repository", "mlx-community/m", "--revision", revision.toUpper()}).status,
              1);
    EXPECT_EQ(pin({"pin", scratch.file("missing"), "--repository", "mlx-community/m", "--revision", revision}).status,
              1);

    // A value that cannot be read as a number gives 2, while a readable one out of range, such as
    // --memory 0 above, gives 1.
    EXPECT_EQ(pin({"pin", scratch.path()}).status, 2);
    EXPECT_EQ(pin({"list"}).status, 2);
    EXPECT_EQ(pin(arguments({"--memory", "many"})).status, 2);
    EXPECT_EQ(pin(arguments()).status, 0);
}

namespace {

QByteArray sourceFile(const char* path)
{
    QFile file(QStringLiteral(PELLORA_TEST_SOURCE_DIR "/") + QLatin1String(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The shipped catalog's order: the default (the best balance of speed and quality on a CPU)
// first, then the larger and the smaller model.
const QStringList shippedOrder = {"qwen3-1.7b-4bit", "qwen3-4b-instruct-2507-4bit", "qwen3-0.6b-4bit"};

}  // namespace

TEST(ModelCatalogPinCatalogTest, ShippedCatalogIsGeneratedFromThePins)
{
    const QByteArray pins = sourceFile("tools/model-catalog/pinned-models.json");
    const QByteArray shipped = sourceFile("resources/inference/summary/CompanionModelCatalog.json");
    ASSERT_FALSE(pins.isEmpty());
    ASSERT_FALSE(shipped.isEmpty());
    EXPECT_EQ(ModelCatalogPin::catalog(pins, shippedOrder, shippedOrder[0]).toStdString(), shipped.toStdString())
        << "regenerate it with scripts/generate-model-catalog";

    // Entry for entry: every catalog key of every shipped model is the pinned one.
    const JsonValue pinned = Json::parse(pins);
    const JsonValue catalog = Json::parse(shipped);
    ASSERT_EQ(catalog["models"].size(), std::size_t(shippedOrder.size()));
    for (const JsonValue& model : catalog["models"]) {
        // Matching goes by id, so the pins may stand in another order than the shipped models. A
        // missing id gives end(), which is ruled out before the iterator is dereferenced.
        const auto pin = std::find_if(pinned["models"].begin(), pinned["models"].end(),
                                      [&model](const JsonValue& entry) { return entry["id"] == model["id"]; });
        ASSERT_NE(pin, pinned["models"].end()) << model["id"];
        for (const char* key : {"displayName", "repository", "revision", "recommendedMemoryGigabytes"})
            EXPECT_EQ(model[key], (*pin)[key]) << model["id"] << ' ' << key;
        ASSERT_EQ(model["files"].size(), (*pin)["files"].size());
        for (std::size_t i = 0; i < model["files"].size(); ++i) {
            for (const char* key : {"path", "bytes", "sha256"})
                EXPECT_EQ(model["files"][i][key], (*pin)["files"][i][key]) << model["id"] << ' ' << i;
        }
        EXPECT_EQ(model["verified"], false) << "no model has passed the evaluation gate on this engine";
    }
}

TEST(ModelCatalogPinCatalogTest, CatalogTakesOnlyPinnedModels)
{
    const QByteArray pins = sourceFile("tools/model-catalog/pinned-models.json");
    // In row order: an id without a pin, a default that is not among the chosen models, text that
    // is not JSON, an entry with nothing but an id, and an entry with a foreign repository and no
    // files.
    const struct {
        QByteArray pins;
        QStringList order;
        QString defaultModelID;
    } refused[] = {
        {.pins = pins, .order = {"qwen3-9b"}, .defaultModelID = "qwen3-9b"},
        {.pins = pins, .order = {"qwen3-0.6b-4bit"}, .defaultModelID = "qwen3-1.7b-4bit"},
        {.pins = "{", .order = {"a"}, .defaultModelID = "a"},
        {.pins = R"({"models": [{"id": "a"}]})", .order = {"a"}, .defaultModelID = "a"},
        {.pins = R"({"models": [{"id": "a", "displayName": "A", "repository": "someone/a", "revision": "0", )"
                 R"("recommendedMemoryGigabytes": 1, "files": []}]})",
         .order = {"a"},
         .defaultModelID = "a"},
    };
    for (const auto& row : refused)
        EXPECT_THROW(ModelCatalogPin::catalog(row.pins, row.order, row.defaultModelID), ModelCatalogPin::Error)
            << row.order.join(',').toStdString();

    QString out, err;
    QTextStream outStream(&out), errStream(&err);
    // Given no list of models, the command builds the catalog from the default alone, so the
    // parsed result holds one.
    EXPECT_EQ(ModelCatalogPin::run({"catalog",
                                    QStringLiteral(PELLORA_TEST_SOURCE_DIR "/tools/model-catalog/pinned-models.json"),
                                    "--default", "qwen3-0.6b-4bit"},
                                   outStream, errStream),
              0)
        << err.toStdString();
    EXPECT_EQ(CompanionModelCatalog(out.toUtf8()).models().size(), 1u);
}
