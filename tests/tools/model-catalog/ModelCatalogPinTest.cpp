#include "tools/model-catalog/ModelCatalogPin.h"

#include "inference/summary/CompanionModelCatalog.h"
#include "platform/foundation/Json.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace pellora;
using namespace pellora::test;

namespace {

const QString revision = QStringLiteral("89abcdef0123456789abcdef0123456789abcdef");

void write(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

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
    EXPECT_EQ(entry["id"], "tiny-model-0.5b-4bit");
    EXPECT_EQ(entry["displayName"], "Tiny-Model_0.5B-4bit");
    EXPECT_EQ(entry["repository"], "mlx-community/Tiny-Model_0.5B-4bit");
    EXPECT_EQ(entry["revision"], revision.toStdString());
    EXPECT_EQ(entry["recommendedMemoryGigabytes"], 4);
    EXPECT_EQ(entry["verified"], true);
    ASSERT_EQ(entry["files"].size(), 2u);  // hidden entries left out
    EXPECT_EQ(entry["files"][0]["path"], "abc");
    EXPECT_EQ(entry["files"][0]["bytes"], 3);
    EXPECT_EQ(entry["files"][1]["path"], "config.json");
    for (const auto& file : entry["files"]) {
        const QString path = scratch.file(QString::fromStdString(file["path"].get<std::string>()));
        EXPECT_EQ(QString::fromStdString(file["sha256"].get<std::string>()), sha256sum(path));
    }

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

    EXPECT_EQ(pin({"pin", scratch.path()}).status, 2);
    EXPECT_EQ(pin({"list"}).status, 2);
    EXPECT_EQ(pin(arguments({"--memory", "many"})).status, 2);
    EXPECT_EQ(pin(arguments()).status, 0);
}
