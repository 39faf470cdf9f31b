#pragma once

#include "inference/tokenizer/BpeModel.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace pellora {

// tokenizer.json read in one pass. The BPE vocabulary and merges, nearly all of a real file, go
// straight into compact tables instead of a JSON tree of a few hundred thousand nodes; the rest
// of the file becomes a JSON tree as usual.
struct TokenizerFile {
    // The file without "vocab" and "merges" of its "model" (when they are an object and a list).
    nlohmann::json json;
    BpeTables bpe;

    // Throws TokenizerError (invalidFile): not JSON, or a vocab entry or merge of the wrong shape.
    static TokenizerFile parse(std::string_view bytes);
};

}  // namespace pellora
