// Writes a random-weight model folder: pellora-model-fixture <folder> [key=value ...]
// keys: type (llama|qwen2|qwen3), dtype (F32|F16|BF16), bits (0|4|8), group, hidden,
// intermediate, layers, heads, kv_heads, head_dim, vocab, tie (0|1), llama3 (0|1), shards, seed,
// tokenizer (a folder written by pellora-tokenizer-fixtures, copied instead of the placeholder, or
// "qwen3" for the real qwen3 tokenizer files that scripts/setup installs in node_modules)
//
// With shape=qwen3-0.6b|qwen3-1.7b|qwen3-4b it writes a random-weight model of that catalog
// model's shape and layout, with the real qwen3 tokenizer (other keys adjust it, e.g. layers=2).
//
// With answer=FILE it writes the scripted model instead, whose reply to any conversation is the
// file's text: pellora-model-fixture <folder> answer=FILE [type=llama|qwen2|qwen3 | tokenizer=qwen3].
// With tokenizer=qwen3 the prompt is encoded by the real qwen3 tokenizer, so an ordinary article
// takes as few tokens as with a real model.
#include "tools/model-fixtures/ModelFixtureWriter.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [key=value ...]\n", argv[0]);
        return 2;
    }
    pellora::fixtures::ModelFixtureOptions o;
    std::optional<std::string> answerFile;
    bool onlyType = true;
    const std::string qwen3Tokenizer = PELLORA_QWEN3_TOKENIZER;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!arg.starts_with("shape="))
            continue;
        const auto shape = pellora::fixtures::catalogShapeOptions(arg.substr(6));
        if (!shape) {
            std::fprintf(stderr, "unknown shape: %s\n", arg.c_str() + 6);
            return 2;
        }
        o = *shape;
        o.tokenizerSource = qwen3Tokenizer;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "not key=value: %s\n", arg.c_str());
            return 2;
        }
        const std::string key = arg.substr(0, eq);
        const std::string value = arg.substr(eq + 1);
        const int n = std::atoi(value.c_str());
        onlyType = onlyType && (key == "type" || key == "answer" || key == "tokenizer");
        if (key == "shape")
            continue;
        if (key == "answer")
            answerFile = value;
        else if (key == "type")
            o.modelType = value;
        else if (key == "dtype")
            o.dtype = value;
        else if (key == "bits")
            o.bits = n;
        else if (key == "group")
            o.groupSize = n;
        else if (key == "hidden")
            o.hiddenSize = n;
        else if (key == "intermediate")
            o.intermediateSize = n;
        else if (key == "layers")
            o.layerCount = n;
        else if (key == "heads")
            o.headCount = n;
        else if (key == "kv_heads")
            o.kvHeadCount = n;
        else if (key == "head_dim")
            o.headDim = n;
        else if (key == "vocab")
            o.vocabSize = n;
        else if (key == "tie")
            o.tieWordEmbeddings = n != 0;
        else if (key == "llama3")
            o.llama3RopeScaling = n != 0;
        else if (key == "shards")
            o.shards = n;
        else if (key == "tokenizer")
            o.tokenizerSource = value == "qwen3" ? qwen3Tokenizer : value;
        else if (key == "seed")
            o.seed = static_cast<std::uint64_t>(std::strtoull(value.c_str(), nullptr, 10));
        else {
            std::fprintf(stderr, "unknown key: %s\n", key.c_str());
            return 2;
        }
    }
    if (answerFile && !onlyType) {
        std::fprintf(stderr, "answer= takes only type= or tokenizer=\n");
        return 2;
    }
    try {
        if (answerFile) {
            std::ifstream in(*answerFile, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "cannot read %s\n", answerFile->c_str());
                return 1;
            }
            const std::string answer{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (!o.tokenizerSource.empty())
                pellora::fixtures::writeScriptedModelFixtureOnTokenizer(argv[1], answer, o.tokenizerSource);
            else
                pellora::fixtures::writeScriptedModelFixture(argv[1], answer, o.modelType);
            return 0;
        }
        pellora::fixtures::writeModelFixture(argv[1], o);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
