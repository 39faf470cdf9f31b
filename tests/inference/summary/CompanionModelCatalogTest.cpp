/*
 * Feeds JSON documents to the catalog constructor and checks which are accepted, which break a
 * catalog rule and which fail to decode. Most tests start from one valid document, change a single
 * thing and reduce the result to an Outcome, so a failure points at the rule that was touched. The
 * last tests read the parsed descriptors back and check the catalog resource itself.
 */
#include "inference/summary/CompanionModelCatalog.h"

#include "inference/summary/CompanionModelInstallerFailure.h"
#include "platform/foundation/DecodingError.h"
#include "platform/foundation/Json.h"

#include <QFile>
#include <functional>
#include <gtest/gtest.h>

using namespace pellora;

namespace {

const std::string revision = "0123456789abcdef0123456789abcdef01234567";

// Valid as it stands, so a test has to break only what it is about. The two files add up to 30
// bytes, which DescriptorsKeepTheDocument expects as the total.
nlohmann::ordered_json modelObject(const std::string& id)
{
    return {
        {"id", id},
        {"displayName", "Model " + id},
        {"repository", "mlx-community/Model-4bit"},
        {"revision", revision},
        {"recommendedMemoryGigabytes", 8},
        {"verified", false},
        {"files",
         {{{"path", "config.json"}, {"bytes", 10}, {"sha256", std::string(64, '0')}},
          {{"path", "model.safetensors"}, {"bytes", 20}, {"sha256", std::string(64, 'a')}}}},
    };
}

// Ids run from model-0 upwards, so the default resolves for any count of at least one.
nlohmann::ordered_json document(int modelCount = 1)
{
    nlohmann::ordered_json models = nlohmann::ordered_json::array();
    for (int i = 0; i < modelCount; ++i)
        models.push_back(modelObject("model-" + std::to_string(i)));
    return {{"defaultModelID", "model-0"}, {"models", models}};
}

QByteArray bytes(const nlohmann::ordered_json& json)
{
    return QByteArray::fromStdString(json.dump());
}

// The document with one change applied.
QByteArray edited(const std::function<void(nlohmann::ordered_json&)>& edit, int modelCount = 1)
{
    nlohmann::ordered_json json = document(modelCount);
    edit(json);
    return bytes(json);
}

enum class Outcome { parses, invalidManifest, decodingError };

// Other exception types are not caught and fail the test. A CompanionModelInstallerFailure must
// also carry the invalidManifest case, or the expectation here fails even if the caller wanted
// that outcome.
Outcome outcomeOf(const QByteArray& data)
{
    try {
        CompanionModelCatalog catalog(data);
        return Outcome::parses;
    } catch (const CompanionModelInstallerFailure& failure) {
        EXPECT_EQ(failure.errorCase(), CompanionModelInstallerFailure::Case::invalidManifest);
        return Outcome::invalidManifest;
    } catch (const DecodingError&) {
        return Outcome::decodingError;
    }
}

// A valid document padded with spaces to exactly `size` bytes.
QByteArray paddedTo(qsizetype size)
{
    // JSON allows trailing spaces, so padding changes the size and nothing else. The size asked
    // for must not be below that of the document.
    QByteArray data = bytes(document());
    data.append(QByteArray(size - data.size(), ' '));
    return data;
}

}  // namespace

TEST(CompanionModelCatalogTest, SizeLimitComesBeforeDecoding)
{
    // 262144 bytes (256 * 1024) is the largest size accepted; one byte more is refused.
    EXPECT_EQ(outcomeOf(paddedTo(262144)), Outcome::parses);
    EXPECT_EQ(outcomeOf(paddedTo(262145)), Outcome::invalidManifest);
    // Not even JSON, yet too large: the size decides.
    EXPECT_EQ(outcomeOf(QByteArray(262145, 'x')), Outcome::invalidManifest);
    // At exactly the limit the data does reach the decoder, which rejects it as not being JSON.
    // Empty data gets that far too.
    EXPECT_EQ(outcomeOf(QByteArray(262144, 'x')), Outcome::decodingError);
    EXPECT_EQ(outcomeOf(QByteArray()), Outcome::decodingError);
}

TEST(CompanionModelCatalogTest, DecodingErrorsPassUnchanged)
{
    // Wrong types and missing keys are decoding errors; a value of the right type that breaks a
    // rule is invalidManifest instead.
    EXPECT_EQ(outcomeOf(edited([](auto& json) { json["models"][0]["verified"] = "true"; })), Outcome::decodingError);
    EXPECT_EQ(outcomeOf(edited([](auto& json) { json["models"][0].erase("verified"); })), Outcome::decodingError);
    EXPECT_EQ(outcomeOf(edited([](auto& json) { json["models"][0]["files"][0].erase("sha256"); })),
              Outcome::decodingError);
    // A fractional number is refused, not rounded to a whole one.
    EXPECT_EQ(outcomeOf(edited([](auto& json) { json["models"][0]["recommendedMemoryGigabytes"] = 8.5; })),
              Outcome::decodingError);
    EXPECT_EQ(outcomeOf(edited([](auto& json) { json.erase("defaultModelID"); })), Outcome::decodingError);

    // Outcome does not keep the error case, so the document is decoded again here to see that a
    // missing key is reported as keyNotFound.
    try {
        CompanionModelCatalog catalog(edited([](auto& json) { json["models"][0].erase("verified"); }));
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.errorCase(), DecodingError::Case::keyNotFound);
    }
}

TEST(CompanionModelCatalogTest, ModelCountIdentifiersAndDefault)
{
    EXPECT_EQ(outcomeOf(edited([](auto& json) { json["models"] = nlohmann::ordered_json::array(); })),
              Outcome::invalidManifest);
    // Sixteen models is the upper limit, and at least one is needed.
    EXPECT_EQ(outcomeOf(bytes(document(16))), Outcome::parses);
    EXPECT_EQ(outcomeOf(bytes(document(17))), Outcome::invalidManifest);
    // The default still resolves to model-0, which leaves the duplicate id as the only thing
    // wrong.
    EXPECT_EQ(outcomeOf(edited([](auto& json) { json["models"][1]["id"] = "model-0"; }, 2)), Outcome::invalidManifest);
    EXPECT_EQ(outcomeOf(edited([](auto& json) { json["defaultModelID"] = "gone"; })), Outcome::invalidManifest);
    // Ids are compared with case, so Model-0 does not find model-0.
    EXPECT_EQ(outcomeOf(edited([](auto& json) { json["defaultModelID"] = "Model-0"; })), Outcome::invalidManifest);
}

TEST(CompanionModelCatalogTest, FieldRules)
{
    // When the id changes, the default has to follow it. Otherwise the default would name no
    // model, and every id would give invalidManifest whether or not it was well formed.
    const auto withField = [](const char* key, nlohmann::ordered_json value) {
        return outcomeOf(edited([&](auto& json) {
            json["models"][0][key] = value;
            if (std::string(key) == "id")
                json["defaultModelID"] = value;
        }));
    };
    EXPECT_EQ(withField("id", std::string(64, 'a')), Outcome::parses);
    EXPECT_EQ(withField("id", std::string(65, 'a')), Outcome::invalidManifest);
    EXPECT_EQ(withField("id", "small-model.q4"), Outcome::parses);
    // Capitals, underscores, spaces, slashes and an empty id are each refused, while the id above
    // shows that hyphens, dots and digits may be used.
    for (const char* bad : {"Model-A", "model_a", "model a", "", "model/a"})
        EXPECT_EQ(withField("id", bad), Outcome::invalidManifest) << bad;

    // Each of these characters takes 3 bytes in UTF-8, so 64 of them are 192 bytes. Passing shows
    // that the limit of 64 does not count bytes.
    std::string japanese64;
    for (int i = 0; i < 64; ++i)
        japanese64 += "\u8a9e";
    EXPECT_EQ(withField("displayName", japanese64), Outcome::parses);
    EXPECT_EQ(withField("displayName", japanese64 + "\u8a9e"), Outcome::invalidManifest);
    EXPECT_EQ(withField("displayName", ""), Outcome::invalidManifest);
    // One user-perceived character of several scalars counts once.
    std::string flags;
    // A flag is two code points, so this name has 128 code points but 64 visible characters.
    for (int i = 0; i < 64; ++i)
        flags += "\U0001F1EF\U0001F1F5";
    EXPECT_EQ(withField("displayName", flags), Outcome::parses);

    // The accepted range is 1 to 512, both ends included.
    EXPECT_EQ(withField("recommendedMemoryGigabytes", 0), Outcome::invalidManifest);
    EXPECT_EQ(withField("recommendedMemoryGigabytes", 1), Outcome::parses);
    EXPECT_EQ(withField("recommendedMemoryGigabytes", 512), Outcome::parses);
    EXPECT_EQ(withField("recommendedMemoryGigabytes", 513), Outcome::invalidManifest);

    // The digest is present and a string, so it decodes and then fails the format rule; leaving it
    // out is a decoding error.
    EXPECT_EQ(outcomeOf(edited([](auto& json) { json["models"][0]["files"][1]["sha256"] = "abc"; })),
              Outcome::invalidManifest);
    // Unknown keys do not make a document invalid.
    EXPECT_EQ(outcomeOf(edited([](auto& json) { json["models"][0]["notes"] = "ignored"; })), Outcome::parses);
}

TEST(CompanionModelCatalogTest, DescriptorsKeepTheDocument)
{
    // The default is the second model, so a catalog that simply returned its first entry would
    // fail. Only that model is verified, which shows that the flag is read for each model.
    const CompanionModelCatalog catalog(edited(
        [](auto& json) {
            json["defaultModelID"] = "model-1";
            json["models"][1]["verified"] = true;
        },
        2));
    ASSERT_EQ(catalog.models().size(), 2u);
    const CompanionModelDescriptor& model = catalog.models()[1];
    EXPECT_EQ(model.id, "model-1");
    EXPECT_EQ(model.displayName, "Model model-1");
    EXPECT_EQ(model.repository, "mlx-community/Model-4bit");
    EXPECT_EQ(model.revision, QString::fromStdString(revision));
    EXPECT_EQ(model.recommendedMemoryGigabytes, 8);
    EXPECT_TRUE(model.isVerified);
    EXPECT_FALSE(catalog.models()[0].isVerified);
    EXPECT_EQ(model.manifest.repository(), model.repository);
    EXPECT_EQ(model.manifest.revision(), model.revision);
    EXPECT_EQ(model.totalBytes(), 30);

    EXPECT_EQ(catalog.defaultModelID(), "model-1");
    EXPECT_EQ(catalog.defaultModel(), model);
    EXPECT_EQ(catalog.descriptor(QStringLiteral("model-0")), catalog.models()[0]);
    // An unknown id gives an empty optional, not an exception.
    EXPECT_EQ(catalog.descriptor(QStringLiteral("model-2")), std::nullopt);
}

TEST(CompanionModelCatalogTest, SmallestValidCatalog)
{
    // Puts several minimums into one document: one model with a one-letter id and name, 1
    // gigabyte, and a single file of one byte.
    const nlohmann::ordered_json json = {
        {"defaultModelID", "m"},
        {"models",
         {{{"id", "m"},
           {"displayName", "M"},
           {"repository", "mlx-community/m"},
           {"revision", std::string(40, '0')},
           {"recommendedMemoryGigabytes", 1},
           {"verified", false},
           {"files", {{{"path", "config.json"}, {"bytes", 1}, {"sha256", std::string(64, '0')}}}}}}},
    };
    EXPECT_EQ(outcomeOf(bytes(json)), Outcome::parses);
}

TEST(CompanionModelCatalogTest, ShippedCatalogIsValid)
{
    QFile resource(CompanionModelCatalog::resourcePath());
    // Must be fatal, since the rest of the test reads from the open resource.
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly)) << "the catalog resource must ship";
    const CompanionModelCatalog catalog(resource.readAll());
    // The count, the default id and its place at the head of the list are pinned, so a change to
    // the catalog resource may need a matching change here.
    ASSERT_EQ(catalog.models().size(), 3u);
    EXPECT_EQ(catalog.defaultModel().id, QStringLiteral("qwen3-1.7b-4bit"));
    EXPECT_EQ(catalog.models()[0].id, catalog.defaultModel().id);
    for (const CompanionModelDescriptor& model : catalog.models()) {
        // Marking a model in the resource as verified makes this fail until the expectation is
        // changed too.
        EXPECT_FALSE(model.isVerified) << model.id.toStdString();
        EXPECT_TRUE(model.manifest.repository().startsWith(QStringLiteral("mlx-community/Qwen3-")));
    }
}
