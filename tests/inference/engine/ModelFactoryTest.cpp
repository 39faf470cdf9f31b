/*
 * Loads model folders through ModelFactory and checks what comes out: a usable container, a
 * ModelLoadError of the right case, or a cancellation. Each test writes a valid fixture folder
 * into its own scratch directory; the failure tests then spoil one thing in it before calling
 * load(). rewrite() and setConfig() do that damage by editing files in place, so the rest of the
 * folder stays valid and the error can be traced to the edit.
 */
#include "inference/engine/ModelFactory.h"
#include "inference/engine/MemoryAccountant.h"
#include "inference/engine/ModelLoadError.h"
#include "platform/foundation/Error.h"

#include "ModelTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

namespace pellora {
namespace {

namespace fs = std::filesystem;

// Waits for the asynchronous load to finish; its exceptions come out of this call, which is what
// the tests below catch. The default loader spares them a real tokenizer.
std::shared_ptr<LanguageModelContainer> load(const fs::path& folder, std::stop_token stop = {},
                                             std::shared_ptr<const TextTokenizerLoader> loader
                                             = std::make_shared<test::ByteTextTokenizerLoader>())
{
    return test::waitFor(ModelFactory::load(QString::fromStdString(folder.string()), loader, stop));
}

void rewrite(const fs::path& file, const std::function<void(std::string&)>& change)
{
    std::string content;
    {
        // The inner scope closes the reader before the same file is reopened and truncated below.
        // Binary mode matters because weight files pass through here too, and their bytes and
        // length must not be translated.
        std::ifstream in(file, std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), {});
    }
    change(content);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

// Sets one top-level key, adding it if absent. The value is a long long so that numbers too large
// for 32 bits reach the file intact.
void setConfig(const fs::path& folder, const char* key, long long value)
{
    rewrite(folder / "config.json", [&](std::string& c) {
        auto json = nlohmann::json::parse(c);
        json[key] = value;
        c = json.dump();
    });
}

TEST(ModelFactoryTest, LoadsAFolderWithItsTokenizerAndEndIds)
{
    test::ScratchDirectory scratch;
    const auto folder = test::toPath(scratch.path()) / "model";
    fixtures::writeModelFixture(folder, test::tinyModel("llama", 8));
    // An implausible limit set beforehand, so that the check at the end can pass only if loading
    // sets the limit itself. The accountant is shared by the process, and the new limit outlasts
    // this test.
    MemoryAccountant::shared().setCacheLimit(1);
    auto container = load(folder);
    ASSERT_TRUE(container);
    EXPECT_EQ(container->model().config().family, ModelFamily::llama);
    EXPECT_EQ(container->model().vocabularySize(), 320u);
    EXPECT_EQ(container->stopTokenIds(), (std::vector<std::int32_t>{256, 258}));
    // 256 MiB: 256 * 1024 * 1024.
    EXPECT_EQ(MemoryAccountant::shared().cacheLimit(), 268435456u);
}

// One way to spoil a folder: damage receives a complete, loadable folder and edits it, and name
// labels the failure output.
struct BrokenFolder {
    const char* name;
    std::function<void(const fs::path&)> damage;
    ModelLoadError::Case expected;
};

TEST(ModelFactoryTest, ABrokenFolderFailsWithATypedError)
{
    // A safetensors file starts with an 8-byte little-endian header length, then the JSON header,
    // then the tensor data. So 5 bytes cannot even hold the length, setting byte 6 to 0x7f claims
    // a header of more than 10^16 bytes, and byte 8 is the first character of the JSON. Among the
    // config cases, eos_token_id 4294967297 would become the valid id 1 if it were cut to 32 bits,
    // so it has to be refused before any narrowing.
    const BrokenFolder cases[] = {
        {"no config.json", [](const fs::path& f) { fs::remove(f / "config.json"); }, ModelLoadError::Case::missingFile},
        {"no tokenizer.json", [](const fs::path& f) { fs::remove(f / "tokenizer.json"); },
         ModelLoadError::Case::missingFile},
        {"no weights", [](const fs::path& f) { fs::remove(f / "model.safetensors"); },
         ModelLoadError::Case::missingFile},
        {"truncated weights",
         [](const fs::path& f) {
             // Takes the bytes from the end, so the header still reads well but describes more
             // tensor data than the file holds.
             fs::resize_file(f / "model.safetensors", fs::file_size(f / "model.safetensors") - 100);
         },
         ModelLoadError::Case::invalidWeights},
        {"header cut short", [](const fs::path& f) { fs::resize_file(f / "model.safetensors", 200); },
         ModelLoadError::Case::invalidWeights},
        {"tiny file", [](const fs::path& f) { fs::resize_file(f / "model.safetensors", 5); },
         ModelLoadError::Case::invalidWeights},
        {"header length beyond the file",
         [](const fs::path& f) { rewrite(f / "model.safetensors", [](std::string& c) { c[6] = '\x7f'; }); },
         ModelLoadError::Case::invalidWeights},
        {"header not JSON",
         [](const fs::path& f) { rewrite(f / "model.safetensors", [](std::string& c) { c[8] = '#'; }); },
         ModelLoadError::Case::invalidWeights},
        {"unknown model_type",
         [](const fs::path& f) {
             // If the text is not found, replace throws std::out_of_range and the test fails, so a
             // changed fixture cannot pass through here undamaged. The same holds for the other
             // find-and-replace cases.
             rewrite(f / "config.json", [](std::string& c) { c.replace(c.find("\"qwen2\""), 7, "\"gpt-9\""); });
         },
         ModelLoadError::Case::unsupportedModelType},
        {"config not JSON", [](const fs::path& f) { rewrite(f / "config.json", [](std::string& c) { c = "{"; }); },
         ModelLoadError::Case::invalidConfig},
        {"missing hidden_size",
         [](const fs::path& f) {
             rewrite(f / "config.json",
                     [](std::string& c) { c.replace(c.find("\"hidden_size\""), 13, "\"hidden_sizX\""); });
         },
         ModelLoadError::Case::invalidConfig},
        {"missing layer tensor",
         [](const fs::path& f) {
             rewrite(f / "model.safetensors", [](std::string& c) {
                 // The new name has the same 33 characters, so the header length and the data
                 // offsets stay correct and the missing name is the only fault.
                 c.replace(c.find("model.layers.1.mlp.up_proj.weight"), 33, "model.layers.1.mlp.up_proj.weighX");
             });
         },
         ModelLoadError::Case::missingTensor},
        // A config.json is checked against the weights before anything is sized from it.
        {"millions of layers", [](const fs::path& f) { setConfig(f, "num_hidden_layers", 8388608); },
         ModelLoadError::Case::invalidConfig},
        {"a billion layers", [](const fs::path& f) { setConfig(f, "num_hidden_layers", 1 << 30); },
         ModelLoadError::Case::invalidConfig},
        {"one layer more than the weights hold", [](const fs::path& f) { setConfig(f, "num_hidden_layers", 3); },
         ModelLoadError::Case::missingTensor},
        {"heads times head_dim beyond 32 bits",
         [](const fs::path& f) {
             // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits and could then look harmless.
             // The key-value heads are raised as well, so that the two head counts still agree.
             setConfig(f, "num_attention_heads", 65536);
             setConfig(f, "num_key_value_heads", 65536);
             setConfig(f, "head_dim", 65536);
         },
         ModelLoadError::Case::invalidConfig},
        {"eos_token_id beyond 32 bits", [](const fs::path& f) { setConfig(f, "eos_token_id", 4294967296 + 1); },
         ModelLoadError::Case::invalidConfig},
        {"negative eos_token_id", [](const fs::path& f) { setConfig(f, "eos_token_id", -1); },
         ModelLoadError::Case::invalidConfig},
        {"eos_token_id past the vocabulary", [](const fs::path& f) { setConfig(f, "eos_token_id", 100000); },
         ModelLoadError::Case::invalidConfig},
        {"index naming a shard outside the folder",
         [](const fs::path& f) {
             // The intact model.safetensors is still in the folder, so the index alone must cause
             // the refusal. Nothing is written at the path it names, yet the expected case is
             // invalidWeights, not missingFile: the name itself is rejected.
             std::ofstream(f / "model.safetensors.index.json")
                 << R"({"weight_map": {"model.norm.weight": "../model.safetensors"}})";
         },
         ModelLoadError::Case::invalidWeights},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so damage never adds up.
        test::ScratchDirectory scratch;
        const auto folder = test::toPath(scratch.path()) / "model";
        fixtures::writeModelFixture(folder, test::tinyModel());
        c.damage(folder);
        try {
            // Only ModelLoadError is caught below; any other exception leaves the loop and fails
            // the whole test, with the remaining cases not run.
            load(folder);
            ADD_FAILURE() << "loaded";
        } catch (const ModelLoadError& error) {
            EXPECT_EQ(error.errorCase(), c.expected) << error.debugDescription().toStdString();
        }
    }
}

TEST(ModelFactoryTest, AFailingTokenizerLoaderIsAModelLoadError)
{
    test::ScratchDirectory scratch;
    const auto folder = test::toPath(scratch.path()) / "model";
    fixtures::writeModelFixture(folder, test::tinyModel());
    try {
        // The true makes the loader fail. Its error must arrive wrapped as tokenizerFailed, so
        // callers need to handle only the one error type.
        load(folder, {}, std::make_shared<test::ByteTextTokenizerLoader>(std::vector<std::int32_t>{}, true));
        ADD_FAILURE() << "loaded";
    } catch (const ModelLoadError& error) {
        EXPECT_EQ(error.errorCase(), ModelLoadError::Case::tokenizerFailed);
    }
}

TEST(ModelFactoryTest, AStoppedLoadFailsWithCancellation)
{
    test::ScratchDirectory scratch;
    const auto folder = test::toPath(scratch.path()) / "model";
    fixtures::writeModelFixture(folder, test::tinyModel());
    std::stop_source stop;
    // Stopped before the load starts, so the outcome does not depend on timing. The folder is
    // valid, which leaves the stop as the only reason to fail.
    stop.request_stop();
    EXPECT_THROW(load(folder, stop.get_token()), CancellationError);
}

TEST(ModelFactoryTest, ShardedFoldersLoadThroughTheIndex)
{
    test::ScratchDirectory scratch;
    const auto folder = test::toPath(scratch.path()) / "model";
    auto options = test::tinyModel();
    options.shards = 2;
    fixtures::writeModelFixture(folder, options);
    // Makes sure that the fixture really was split; otherwise the load below would prove nothing
    // about shards.
    EXPECT_TRUE(fs::exists(folder / "model-00002-of-00002.safetensors"));
    EXPECT_TRUE(load(folder));
    // The index still names the removed shard, so the load must fail rather than go on with the
    // tensors of the first one.
    fs::remove(folder / "model-00002-of-00002.safetensors");
    EXPECT_THROW(load(folder), ModelLoadError);
}

}  // namespace
}  // namespace pellora
