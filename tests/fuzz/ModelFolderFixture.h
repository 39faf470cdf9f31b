#pragma once

#include "FuzzCheck.h"
#include "FuzzScratch.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

// The smallest model folder the runtime's readers accept, for targets that put one of its files
// in place from the fuzzer's input and keep the others as they are here.
namespace pellora::fuzz::model {

// A byte-level BPE vocabulary with a chat token pair.
inline constexpr std::string_view tokenizerJson = R"({"version":"1.0",
"added_tokens":[{"id":8,"content":"<|im_start|>","special":true},{"id":9,"content":"<|im_end|>","special":true}],
"normalizer":null,"pre_tokenizer":{"type":"ByteLevel","add_prefix_space":false},
"model":{"type":"BPE","unk_token":null,"vocab":{"a":0,"b":1,"c":2,"ab":3,"\u0120":4,"\u010a":5,"s":6,"u":7},
"merges":["a b"]},"decoder":{"type":"ByteLevel"}})";

inline constexpr std::string_view tokenizerConfigJson = R"({"bos_token":null,"eos_token":"<|im_end|>",
"chat_template":"{% for m in messages %}<|im_start|>{{ m.role }}\n{{ m.content }}<|im_end|>\n{% endfor %}{% if add_generation_prompt %}<|im_start|>assistant\n{% endif %}"})";

inline constexpr std::string_view configJson = R"({"model_type":"qwen2","hidden_size":8,"intermediate_size":16,
"num_hidden_layers":1,"num_attention_heads":2,"num_key_value_heads":1,"vocab_size":10,"rms_norm_eps":1e-06,
"rope_theta":10000.0,"tie_word_embeddings":true,"max_position_embeddings":2048,"eos_token_id":9})";

// One safetensors file holding the tensor `name` of two floats.
inline std::string safetensors(const std::string& name)
{
    const std::string header = R"({")" + name + R"(":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})";
    std::string bytes(8, '\0');
    for (std::size_t i = 0, n = header.size(); i < 8; ++i, n >>= 8)
        bytes[i] = char(n & 0xFF);
    return bytes + header + std::string(8, '\0');
}

inline void write(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    PELLORA_FUZZ_CHECK(file.good());
}

// The folder `name` in the scratch directory, made when missing.
inline std::filesystem::path folder(const char* name)
{
    const std::filesystem::path path = scratchDirectory().toStdString() + "/" + name;
    std::filesystem::create_directories(path);
    return path;
}

inline void remove(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::remove(path, error);
}

}  // namespace pellora::fuzz::model
