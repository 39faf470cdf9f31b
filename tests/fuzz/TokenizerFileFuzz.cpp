// tokenizer.json bytes through TokenizerFile::parse and BpeModel::fromTables: any bytes give a
// model or a TokenizerError, never a crash or another error. The one-pass reader must agree with
// a whole-document parse: the same verdict on the JSON, and the same tree once the streamed
// vocabulary and merges are set aside.

#include "FuzzCheck.h"
#include "inference/tokenizer/BpeModel.h"
#include "inference/tokenizer/TokenizerError.h"
#include "inference/tokenizer/TokenizerFile.h"

#include <cstdint>
#include <string_view>

using namespace pellora;

namespace {

// The whole-document tree less what the reader streams into tables.
nlohmann::json withoutTables(nlohmann::json json)
{
    if (json.is_object() && json.contains("model") && json["model"].is_object()) {
        auto& model = json["model"];
        if (model.contains("vocab") && model["vocab"].is_object())
            model.erase("vocab");
        if (model.contains("merges") && model["merges"].is_array())
            model.erase("merges");
    }
    return json;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    nlohmann::json whole;
    bool valid = true;
    try {
        whole = nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::exception&) {
        valid = false;
    }
    try {
        auto file = TokenizerFile::parse(bytes);
        PELLORA_FUZZ_CHECK(valid);
        PELLORA_FUZZ_CHECK(file.json == withoutTables(whole));
        const bool wholeModel = whole.is_object() && whole.contains("model") && whole["model"].is_object();
        const auto* vocab = wholeModel && whole["model"].contains("vocab") ? &whole["model"]["vocab"] : nullptr;
        const auto* merges = wholeModel && whole["model"].contains("merges") ? &whole["model"]["merges"] : nullptr;
        PELLORA_FUZZ_CHECK(file.bpe.hasVocab == (vocab && vocab->is_object()));
        PELLORA_FUZZ_CHECK(file.bpe.merges.size() == (merges && merges->is_array() ? merges->size() : 0));
        const nlohmann::json model
            = file.json.is_object() && file.json.contains("model") ? file.json["model"] : nlohmann::json();
        const auto bpe = BpeModel::fromTables(model, std::move(file.bpe));
        for (const std::string_view word : {"hello", " world", "\xc3\xa9t\xc3\xa9", "<0x41>", "abcabcabc"}) {
            std::vector<std::int32_t> ids;
            bpe.encodeWord(word, ids);
            for (const auto id : ids)
                PELLORA_FUZZ_CHECK(!bpe.idToToken(id).empty() || id == bpe.unknownId());
        }
    } catch (const TokenizerError&) {
        // A vocab entry or merge of the wrong shape is refused even where the JSON is valid.
    }
    return 0;
}
