// A model folder's "tokenizer.json" through the whole of Tokenizer::load: the normalizer, the
// pre-tokenizer, the decoder, the post-processor and the added tokens as well as the model. Any
// bytes give a tokenizer or a TokenizerError, never a crash or another error; a loaded tokenizer
// encodes text, trusted or not, to ids that decode again.
#include "FuzzCheck.h"
#include "ModelFolderFixture.h"
#include "inference/tokenizer/Tokenizer.h"
#include "inference/tokenizer/TokenizerError.h"

#include <cstdint>

using namespace pellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::filesystem::path folder = fuzz::model::folder("tokenizer-folder");
    fuzz::model::write(folder / "tokenizer.json", std::string_view(reinterpret_cast<const char*>(data), size));
    std::shared_ptr<const Tokenizer> tokenizer;
    try {
        tokenizer = Tokenizer::load(folder);
    } catch (const TokenizerError&) {
        return 0;
    }
    for (const bool trusted : {false, true}) {
        for (const std::string_view text : {"ab c\n\xc3\xa9t\xc3\xa9 <|im_start|>x", "  ", "\xff\xfe a\xcc\x81", ""}) {
            const auto ids = tokenizer->encode(text, {.addSpecialTokens = trusted, .recogniseAddedTokens = trusted});
            for (const auto id : ids)
                PELLORA_FUZZ_CHECK(id >= 0);
            tokenizer->decode(ids, trusted);
            tokenizer->decodeBytes(ids.data(), ids.data() + ids.size());
        }
    }
    return 0;
}
