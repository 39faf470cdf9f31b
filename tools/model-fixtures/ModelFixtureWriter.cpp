/*
 * Writes language model folders (configuration, tokenizer, safetensors weights) in two styles.
 * Random weights come from Builder, whose values depend on the seed and on the order of its calls.
 * Scripted weights zero out attention and feed-forward, so the last token alone picks the next one
 * and a greedy decoder recites a given answer. Both styles write the JSON files first, gather
 * their tensors in memory and then pass pointers to writeSafetensors. Bad input and failed writes
 * throw, which can leave a partly written folder.
 */
#include "tools/model-fixtures/ModelFixtureWriter.h"

#include <nlohmann/json.hpp>
#include <unicode/ubrk.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

namespace pellora::fixtures {

namespace {

using Json = nlohmann::ordered_json;

// SplitMix64: the state advances by a fixed odd step and the output is a scrambled copy of it, so
// a seed, zero included, fixes the whole sequence on every platform.
struct Random {
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Keeps the top 24 bits, as many as a float holds exactly, and maps 0..16777215 onto [-1, 1).
    // The largest draw gives 1 - 2^-23, so 1 itself is never reached.
    float uniform() { return static_cast<float>((next() >> 40) * (1.0 / 16777216.0)) * 2.f - 1.f; }
};

// The elements lie in bytes row by row, already encoded as dtype. The length of bytes must be the
// product of shape times the element size: writeSafetensors takes the offsets from bytes and
// copies shape and dtype without comparing them.
struct Tensor {
    std::string name;
    std::string dtype;
    std::vector<std::int64_t> shape;
    std::vector<std::uint8_t> bytes;
};

// Re-biases the exponent from 127 to 15 and cuts the mantissa from 23 to 10 bits. 1.0f is
// 0x3F800000, so the exponent becomes 15 and the result 15 << 10 = 0x3C00.
std::uint16_t floatToHalf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
    std::uint32_t mantissa = bits & 0x7FFFFFu;
    // Magnitudes below 2^-14 have no normal half form and become a zero that keeps its sign.
    if (exponent <= 0)
        return static_cast<std::uint16_t>(sign);  // fixtures never need subnormals
    // An exponent of 31 is the half format's infinity, so values of 65536 and up end there, sign
    // kept.
    if (exponent >= 31)
        return static_cast<std::uint16_t>(sign | 0x7C00u);
    std::uint32_t half = sign | (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
    // Rounds to nearest on the 13 dropped bits, and a tie goes to the even result: dropped bits of
    // exactly 0x1000 leave 0x3C00 alone but lift 0x3C01 to 0x3C02. A carry out of the mantissa
    // runs into the exponent, which is the correct next value; 0x7BFF rounds up to infinity,
    // 0x7C00.
    if ((mantissa & 0x1FFFu) > 0x1000u || ((mantissa & 0x1FFFu) == 0x1000u && (half & 1u)))
        ++half;
    return static_cast<std::uint16_t>(half);
}

// A bfloat is the upper half of a float, so only rounding is needed. Adding 0x7FFF, plus 1 when
// the kept part is odd, sends ties to even: 0x3F808000 becomes 0x3F80, while 0x3F818000 becomes
// 0x3F82.
std::uint16_t floatToBFloat(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const std::uint32_t rounding = 0x7FFFu + ((bits >> 16) & 1u);
    return static_cast<std::uint16_t>((bits + rounding) >> 16);
}

// Encodes values as dtype. "F32" and "F16" are recognised by name and any other name is encoded as
// bfloat, so a caller must pass "BF16" for the label to match the bytes. The count of values is
// not compared with shape.
Tensor floats(const std::string& name, const std::string& dtype, std::vector<std::int64_t> shape,
              const std::vector<float>& values)
{
    Tensor tensor{name, dtype, std::move(shape), {}};
    const std::size_t size = dtype == "F32" ? 4 : 2;
    tensor.bytes.resize(values.size() * size);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (dtype == "F32") {
            // Copies in the host's byte order, which is the little-endian order of a safetensors
            // file only on a little-endian machine.
            std::memcpy(&tensor.bytes[4 * i], &values[i], 4);
            continue;
        }
        const std::uint16_t raw = dtype == "F16" ? floatToHalf(values[i]) : floatToBFloat(values[i]);
        std::memcpy(&tensor.bytes[2 * i], &raw, 2);
    }
    return tensor;
}

// Collects random tensors in call order. Each call draws from the one generator, so inserting,
// removing or swapping a call changes every value drawn after it for the same seed. The options
// are held by reference and must outlive the builder.
class Builder {
public:
    Builder(const ModelFixtureOptions& options) : options_(options), random_{options.seed} {}

    // Draws uniformly from [offset - scale, offset + scale): a scale of 0.2 around 1 gives values
    // from 0.8 to just under 1.2.
    std::vector<float> values(std::size_t count, float scale, float offset = 0.f)
    {
        std::vector<float> out(count);
        for (auto& value : out)
            value = offset + scale * random_.uniform();
        return out;
    }

    // A linear weight of rows x cols: plain, or packed with scales and biases.
    void linear(const std::string& prefix, std::size_t rows, std::size_t cols)
    {
        // Entries shrink with the square root of the row length, which keeps the size of a row's
        // dot product about the same for narrow and wide models.
        const float scale = 1.0f / std::sqrt(static_cast<float>(cols));
        if (options_.bits == 0) {
            tensors.push_back(floats(prefix + ".weight", options_.dtype,
                                     {static_cast<std::int64_t>(rows), static_cast<std::int64_t>(cols)},
                                     values(rows * cols, 1.7f * scale)));
            return;
        }
        const int bits = options_.bits;
        // Both divisions drop remainders, so cols must be a multiple of the group size and cols *
        // bits a multiple of 32. For 896 columns, 4 bits and groups of 64 that makes 14 groups and
        // 112 words a row, with codes from 0 to 15.
        const std::size_t groups = cols / options_.groupSize;
        const std::size_t words = cols * bits / 32;
        const std::uint32_t levels = (1u << bits) - 1u;
        Tensor packed{
            prefix + ".weight", "U32", {static_cast<std::int64_t>(rows), static_cast<std::int64_t>(words)}, {}};
        packed.bytes.resize(rows * words * 4);
        for (std::size_t w = 0; w < rows * words; ++w) {
            // One random word fills several codes at once, 8 of them at 4 bits, since every bit
            // pattern is a valid code.
            const auto word = static_cast<std::uint32_t>(random_.next());
            std::memcpy(&packed.bytes[4 * w], &word, 4);
        }
        std::vector<float> scales(rows * groups);
        std::vector<float> biases(rows * groups);
        for (std::size_t i = 0; i < scales.size(); ++i) {
            // A group's value is code * scale + bias. The step spreads the codes over a width of
            // 3.4 * scale, varied by up to a quarter, and the bias moves the middle code to about
            // zero. The range is then roughly -1.7 to +1.7 times scale, the same as the plain
            // weights above.
            const float step = 3.4f * scale / static_cast<float>(levels) * (1.0f + 0.25f * random_.uniform());
            scales[i] = step;
            biases[i] = -step * static_cast<float>(levels) / 2.0f + 0.1f * scale * random_.uniform();
        }
        const std::vector<std::int64_t> groupShape
            = {static_cast<std::int64_t>(rows), static_cast<std::int64_t>(groups)};
        // The three parts go in as weight, scales, biases. When the tensors are split over shards
        // they can land in different files, so a reader has to find each by name.
        tensors.push_back(std::move(packed));
        tensors.push_back(floats(prefix + ".scales", options_.dtype, groupShape, scales));
        tensors.push_back(floats(prefix + ".biases", options_.dtype, groupShape, biases));
    }

    // One-dimensional weights (norms and biases) stay in the plain dtype even when bits asks for
    // packed matrices.
    void vector(const std::string& name, std::size_t size, float scale, float offset)
    {
        tensors.push_back(floats(name, options_.dtype, {static_cast<std::int64_t>(size)}, values(size, scale, offset)));
    }

    std::vector<Tensor> tensors;

private:
    const ModelFixtureOptions& options_;
    Random random_;
};

// Lays a file out as an 8-byte length, the JSON header, then the tensor data. The header and the
// data loops must visit the tensors in the same order, because the offsets are running sums. Names
// must be distinct: a repeated one would replace the earlier header entry. The pointers are only
// borrowed for the call.
void writeSafetensors(const std::filesystem::path& path, const std::vector<const Tensor*>& tensors)
{
    Json header = Json::object();
    std::size_t offset = 0;
    for (const Tensor* tensor : tensors) {
        // Offsets count from the first data byte, not from the start of the file, and the end is
        // exclusive: tensors of 16 and 8 bytes get [0, 16] and [16, 24].
        header[tensor->name] = {{"dtype", tensor->dtype},
                                {"shape", tensor->shape},
                                {"data_offsets", {offset, offset + tensor->bytes.size()}}};
        offset += tensor->bytes.size();
    }
    header["__metadata__"] = {{"format", "mlx"}};
    std::string text = header.dump();
    // Spaces after the JSON bring the data to a multiple of 8 bytes, counting the length field. A
    // header of 13 characters gets 3 spaces, and the data starts at byte 24.
    while ((text.size() + 8) % 8 != 0)
        text.push_back(' ');
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    const std::uint64_t length = text.size();
    // Written byte by byte, lowest first, so the length is little-endian on any host. It includes
    // the padding.
    for (int i = 0; i < 8; ++i)
        out.put(static_cast<char>((length >> (8 * i)) & 0xFF));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    for (const Tensor* tensor : tensors)
        out.write(reinterpret_cast<const char*>(tensor->bytes.data()),
                  static_cast<std::streamsize>(tensor->bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void writeJson(const std::filesystem::path& path, const Json& json)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << json.dump(2) << '\n';
    // A failed open also leaves the stream in a failed state, so this one check covers opening and
    // writing.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// The position fixes the id, firstSpecialId plus the index. endTokenId is the third, 256 + 2 =
// 258, and must follow if this order changes.
const char* const specialTokens[] = {"<|endoftext|>", "<|im_start|>", "<|im_end|>"};
constexpr int firstSpecialId = 256;
constexpr int endTokenId = 258;  // "<|im_end|>"

// Two upper-case hex digits: 10 gives "<0x0A>". For a byte of 0 to 255 that is 6 characters and
// the terminator, which fits the buffer of 8.
std::string byteTokenName(int byte)
{
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", byte);
    return name;
}

// 256 byte tokens, then the special tokens, then `extraTokens`; no merges. Enough for a folder to
// be complete.
Json tokenizerJson(int vocabSize, const std::vector<std::string>& extraTokens = {})
{
    Json vocab = Json::object();
    // A vocabulary below 256 gets only its first byte tokens, and the loop for special tokens
    // stops at vocabSize in the same way, so no id falls outside the embedding rows.
    for (int b = 0; b < 256 && b < vocabSize; ++b)
        vocab[byteTokenName(b)] = b;
    Json added = Json::array();
    for (int i = 0; i < 3 && firstSpecialId + i < vocabSize; ++i) {
        vocab[specialTokens[i]] = firstSpecialId + i;
        added.push_back({{"id", firstSpecialId + i},
                         {"content", specialTokens[i]},
                         {"single_word", false},
                         {"lstrip", false},
                         {"rstrip", false},
                         {"normalized", false},
                         {"special", true}});
    }
    // Extra tokens take the ids from 259 up without a check against vocabSize, so the caller must
    // size the vocabulary for them. They must also be distinct and differ from the names above, or
    // a later entry would take over an earlier one's id.
    int id = firstSpecialId + 3;
    for (const auto& token : extraTokens)
        vocab[token] = id++;
    return {{"version", "1.0"},
            {"added_tokens", added},
            {"normalizer", nullptr},
            {"pre_tokenizer", nullptr},
            {"decoder", {{"type", "ByteFallback"}}},
            {"model", {{"type", "BPE"}, {"byte_fallback", true}, {"vocab", vocab}, {"merges", Json::array()}}}};
}

// The tokenizer files of a tokenizer fixture folder; its own config.json stays behind (the
// model's replaces it).
void copyTokenizer(const std::filesystem::path& source, const std::filesystem::path& folder, int vocabSize)
{
    // Parsing without exceptions turns a missing, empty or malformed file into a discarded value,
    // so one test below reports them all as "not a tokenizer folder".
    std::ifstream in(source / "tokenizer.json", std::ios::binary);
    const Json tokenizer = Json::parse(in, nullptr, false);
    if (tokenizer.is_discarded() || !tokenizer.contains("model"))
        throw std::runtime_error("not a tokenizer folder: " + source.string());
    // The highest id is what counts, not the number of entries, since ids may have gaps and added
    // tokens may lie beyond the vocabulary.
    int highest = -1;
    for (const auto& [token, id] : tokenizer["model"]["vocab"].items())
        highest = std::max(highest, id.get<int>());
    for (const auto& added : tokenizer.value("added_tokens", Json::array()))
        highest = std::max(highest, added["id"].get<int>());
    // Ids run from 0 to vocabSize - 1 and each indexes an embedding row, so an id equal to
    // vocabSize is already too high.
    if (highest >= vocabSize)
        throw std::runtime_error("vocab_size " + std::to_string(vocabSize) + " is below the tokenizer's id "
                                 + std::to_string(highest));
    for (const char* name : {"tokenizer.json", "tokenizer_config.json", "generation_config.json"}) {
        // The two configuration files are optional and skipped when absent. Existing copies in the
        // target are replaced, so a folder can be written again.
        if (std::filesystem::exists(source / name))
            std::filesystem::copy_file(source / name, folder / name, std::filesystem::copy_options::overwrite_existing);
    }
}

// Moves the chat template of the copied tokenizer_config.json into chat_template.jinja.
void moveTemplateToJinjaFile(const std::filesystem::path& folder)
{
    // Works on the copy in the target folder, so copyTokenizer must have run first and the source
    // stays unchanged. A missing file fails the same check as one without a template.
    std::ifstream in(folder / "tokenizer_config.json", std::ios::binary);
    Json config = Json::parse(in, nullptr, false);
    if (config.is_discarded() || !config.contains("chat_template") || !config["chat_template"].is_string())
        throw std::runtime_error("the tokenizer configuration has no chat template to move");
    std::ofstream out(folder / "chat_template.jinja", std::ios::binary | std::ios::trunc);
    out << config["chat_template"].get<std::string>();
    if (!out)
        throw std::runtime_error("cannot write " + (folder / "chat_template.jinja").string());
    // Erased only after the template file was written, so a failure there leaves the template in
    // the configuration.
    config.erase("chat_template");
    writeJson(folder / "tokenizer_config.json", config);
}

}  // namespace

// Dimensions of a 24-layer model with about 494 million weights. The 4-bit codes plus a 2-byte
// scale and bias per 64 weights come to 4.5 bits each, so writing it takes roughly 278 MB. The 14
// heads of 64 fill the hidden size of 896, while the 2 key/value heads give 128. No tokenizer is
// written, so the folder holds only configuration and weights.
ModelFixtureOptions halfBillionQwen2Options()
{
    ModelFixtureOptions options;
    options.modelType = "qwen2";
    options.dtype = "BF16";
    options.bits = 4;
    options.groupSize = 64;
    options.hiddenSize = 896;
    options.intermediateSize = 4864;
    options.layerCount = 24;
    options.headCount = 14;
    options.kvHeadCount = 2;
    options.headDim = 64;
    options.vocabSize = 151936;
    options.tieWordEmbeddings = true;
    options.ropeTheta = 1000000.0;
    options.writeTokenizer = false;
    return options;
}

namespace {

// The architecture values each catalog repository publishes in its config.json.
struct CatalogShape {
    // The key that catalogShapeOptions compares exactly, case included.
    const char* name;
    int hidden;
    int layers;
    int heads;
    int intermediate;
    double ropeTheta;
    int context;
    bool templateInJinjaFile;
};

// Rows follow the field order of CatalogShape. Values that all three share, such as 8 key/value
// heads and the vocabulary size, are set in catalogShapeOptions instead; a new row that differs in
// one of them needs a field of its own.
constexpr CatalogShape catalogShapes[] = {
    {"qwen3-0.6b", 1024, 28, 16, 3072, 1000000.0, 40960, false},
    {"qwen3-1.7b", 2048, 28, 16, 6144, 1000000.0, 40960, false},
    {"qwen3-4b", 2560, 36, 32, 9728, 5000000.0, 262144, true},
};

}  // namespace

// Looks the name up in catalogShapes and fills in the options; an unknown name gives nothing
// rather than an error. The tokenizer source is not set here, so a caller who wants a real
// tokenizer adds it to the result.
std::optional<ModelFixtureOptions> catalogShapeOptions(const std::string& name)
{
    const auto shape = std::find_if(std::begin(catalogShapes), std::end(catalogShapes),
                                    [&name](const CatalogShape& candidate) { return name == candidate.name; });
    if (shape == std::end(catalogShapes))
        return std::nullopt;
    ModelFixtureOptions options;
    options.modelType = "qwen3";
    options.dtype = "BF16";
    options.bits = 4;
    options.groupSize = 64;
    options.hiddenSize = shape->hidden;
    options.layerCount = shape->layers;
    options.headCount = shape->heads;
    options.kvHeadCount = 8;
    // Must be given: the fallback of hidden size over heads would be wrong for two of the shapes,
    // 1024 / 16 = 64 and 2560 / 32 = 80.
    options.headDim = 128;
    options.intermediateSize = shape->intermediate;
    options.vocabSize = 151936;
    options.tieWordEmbeddings = true;
    options.ropeTheta = shape->ropeTheta;
    options.maxPositionEmbeddings = shape->context;
    // Takes effect only when a tokenizer source is set too, since the template is moved out of the
    // copied configuration.
    options.templateInJinjaFile = shape->templateInJinjaFile;
    options.eosTokenIds = {151645};
    options.singleFileIndex = true;
    return options;
}

// Lists the names in table order; each one is accepted by catalogShapeOptions.
std::vector<std::string> catalogShapeNames()
{
    std::vector<std::string> names;
    for (const CatalogShape& shape : catalogShapes)
        names.emplace_back(shape.name);
    return names;
}

// Writes the configuration and tokenizer, builds every tensor in memory, then saves them to one
// file or several. Memory use is therefore at least the size of the weights. The same options
// produce the same tensors, as the seed is the only source of randomness.
void writeModelFixture(const std::filesystem::path& folder, const ModelFixtureOptions& o)
{
    std::filesystem::create_directories(folder);
    // Without an explicit head size the hidden size is divided evenly; a headCount that does not
    // divide it would be truncated.
    const int headDim = o.headDim > 0 ? o.headDim : o.hiddenSize / o.headCount;
    const std::size_t hidden = o.hiddenSize;
    // The projection widths need not equal the hidden size. The "qwen3-0.6b" shape has 16 * 128 =
    // 2048 for queries and 8 * 128 = 1024 for keys and values, on a hidden size of 1024.
    const std::size_t qSize = static_cast<std::size_t>(o.headCount) * headDim;
    const std::size_t kvSize = static_cast<std::size_t>(o.kvHeadCount) * headDim;

    Json config = {{"model_type", o.modelType},
                   {"hidden_size", o.hiddenSize},
                   {"intermediate_size", o.intermediateSize},
                   {"num_hidden_layers", o.layerCount},
                   {"num_attention_heads", o.headCount},
                   {"num_key_value_heads", o.kvHeadCount},
                   {"head_dim", headDim},
                   {"vocab_size", o.vocabSize},
                   {"rms_norm_eps", 1e-6},
                   {"rope_theta", o.ropeTheta},
                   {"tie_word_embeddings", o.tieWordEmbeddings},
                   {"eos_token_id", o.eosTokenIds}};
    if (o.llama3RopeScaling)
        config["rope_scaling"] = {{"rope_type", "llama3"},
                                  {"factor", 8.0},
                                  {"low_freq_factor", 1.0},
                                  {"high_freq_factor", 4.0},
                                  {"original_max_position_embeddings", 64}};
    if (o.maxPositionEmbeddings > 0)
        config["max_position_embeddings"] = o.maxPositionEmbeddings;
    // Readers learn from this block that the matrices are packed, so it must carry the same bits
    // and group size that Builder::linear uses.
    if (o.bits != 0)
        config["quantization"] = {{"group_size", o.groupSize}, {"bits", o.bits}};
    writeJson(folder / "config.json", config);
    // With a source its files are copied and checked against the vocabulary size; without one a
    // byte-level stand-alone tokenizer is generated; with writeTokenizer off, neither happens.
    if (o.writeTokenizer && !o.tokenizerSource.empty()) {
        copyTokenizer(o.tokenizerSource, folder, o.vocabSize);
        if (o.templateInJinjaFile)
            moveTemplateToJinjaFile(folder);
    } else if (o.writeTokenizer)
        writeJson(folder / "tokenizer.json", tokenizerJson(o.vocabSize));

    Builder b(o);
    b.linear("model.embed_tokens", o.vocabSize, hidden);
    for (int l = 0; l < o.layerCount; ++l) {
        const std::string p = "model.layers." + std::to_string(l) + ".";
        b.linear(p + "self_attn.q_proj", qSize, hidden);
        b.linear(p + "self_attn.k_proj", kvSize, hidden);
        b.linear(p + "self_attn.v_proj", kvSize, hidden);
        // The output projection runs the other way, from the joined heads back to the hidden size.
        // Its row length is qSize, so when packing, qSize has to divide into groups as well.
        b.linear(p + "self_attn.o_proj", hidden, qSize);
        // This type has biases on the query, key and value projections but none on the output
        // projection.
        if (o.modelType == "qwen2") {
            b.vector(p + "self_attn.q_proj.bias", qSize, 0.3f, 0.f);
            b.vector(p + "self_attn.k_proj.bias", kvSize, 0.3f, 0.f);
            b.vector(p + "self_attn.v_proj.bias", kvSize, 0.3f, 0.f);
        }
        // These norms act within one head, so their length is headDim, not qSize.
        if (o.modelType == "qwen3") {
            b.vector(p + "self_attn.q_norm.weight", headDim, 0.2f, 1.f);
            b.vector(p + "self_attn.k_norm.weight", headDim, 0.2f, 1.f);
        }
        b.linear(p + "mlp.gate_proj", o.intermediateSize, hidden);
        b.linear(p + "mlp.up_proj", o.intermediateSize, hidden);
        b.linear(p + "mlp.down_proj", hidden, o.intermediateSize);
        b.vector(p + "input_layernorm.weight", hidden, 0.2f, 1.f);
        b.vector(p + "post_attention_layernorm.weight", hidden, 0.2f, 1.f);
    }
    b.vector("model.norm.weight", hidden, 0.2f, 1.f);
    // With tied embeddings the token matrix serves as the output head too, and the configuration
    // says so; a separate head is written only otherwise.
    if (!o.tieWordEmbeddings)
        b.linear("lm_head", o.vocabSize, hidden);

    // Zero or a negative count is treated as a single file.
    const int shards = std::max(1, o.shards);
    if (shards == 1) {
        std::vector<const Tensor*> all;
        Json weightMap = Json::object();
        std::size_t total = 0;
        for (const auto& t : b.tensors) {
            // Pointers into the vector stay valid because no tensor is added after this point.
            all.push_back(&t);
            weightMap[t.name] = "model.safetensors";
            // Adds up tensor data only, without the length field and JSON header of the file.
            total += t.bytes.size();
        }
        writeSafetensors(folder / "model.safetensors", all);
        if (o.singleFileIndex)
            writeJson(folder / "model.safetensors.index.json",
                      {{"metadata", {{"total_size", total}}}, {"weight_map", weightMap}});
        return;
    }
    Json weightMap = Json::object();
    std::size_t total = 0;
    for (int s = 0; s < shards; ++s) {
        char name[64];
        std::snprintf(name, sizeof name, "model-%05d-of-%05d.safetensors", s + 1, shards);
        std::vector<const Tensor*> part;
        // Deals the tensors out in turn: with 5 tensors and 2 shards the first file gets numbers
        // 0, 2 and 4, the second 1 and 3. If there are more shards than tensors, the last files
        // hold a header and no tensor.
        for (std::size_t i = s; i < b.tensors.size(); i += shards) {
            part.push_back(&b.tensors[i]);
            weightMap[b.tensors[i].name] = name;
            total += b.tensors[i].bytes.size();
        }
        writeSafetensors(folder / name, part);
    }
    // Written after all shards, when the map names a file for every tensor.
    writeJson(folder / "model.safetensors.index.json",
              {{"metadata", {{"total_size", total}}}, {"weight_map", weightMap}});
}

namespace {

// The answer's grapheme clusters; throws when it is not UTF-8.
std::vector<std::string> graphemes(const std::string& text)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t units = 0;
    // Called without a buffer just to validate. Valid text reports a buffer overflow because
    // nothing fits, so that status counts as success; any other failure means malformed input.
    u_strFromUTF8(nullptr, 0, &units, text.data(), static_cast<int32_t>(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        throw std::runtime_error("the answer is not UTF-8");
    // The overflow status has to be cleared, as ICU functions do nothing when they are entered
    // with a failure.
    status = U_ZERO_ERROR;
    std::unique_ptr<UText, decltype(&utext_close)> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), utext_close);
    // Declared after utext and so closed before it, because the iterator reads through that text.
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status),
                                                                  ubrk_close);
    if (U_SUCCESS(status))
        ubrk_setUText(breaks.get(), utext.get(), &status);
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("character breaks: ") + u_errorName(status));
    std::vector<std::string> out;
    int32_t start = ubrk_first(breaks.get());
    // Boundaries of a UTF-8 UText are byte offsets, so they can index the string directly. An "e"
    // followed by the combining acute accent U+0301 comes out as one piece of 3 bytes.
    for (int32_t end = ubrk_next(breaks.get()); end != UBRK_DONE; start = end, end = ubrk_next(breaks.get()))
        out.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    return out;
}

// Tells whether a piece has the name of a token that tokenizerJson adds itself. Such a piece would
// overwrite that token's id in the vocabulary.
bool isPlaceholderToken(const std::string& piece)
{
    // The length and the frame are tested first, so the 256 names are built only for likely
    // matches. The comparison respects case: "<0x0A>" matches and "<0x0a>" does not.
    if (piece.size() == 6 && piece.starts_with("<0x") && piece.back() == '>') {
        for (int b = 0; b < 256; ++b)
            if (piece == byteTokenName(b))
                return true;
    }
    return std::find(std::begin(specialTokens), std::end(specialTokens), piece) != std::end(specialTokens);
}

// Reply tokens at most (GenerationParameters::tokenCap); the end token takes one of them.
constexpr std::size_t replyTokenCap = 1024;

}  // namespace

// Cuts the answer from the left into the shortest pieces of two or more characters that were not
// used before. Joined again they give the answer, and no two are equal, which the scripted models
// rely on: a token that occurred twice would need two successors. "ababab" gives "ab", then "aba"
// since "ab" is taken, and the leftover "b" joins the last piece to make "ab", "abab". An empty
// answer gives no pieces.
std::vector<std::string> scriptedAnswerChunks(const std::string& answer)
{
    const std::vector<std::string> characters = graphemes(answer);
    std::vector<std::string> chunks;
    std::set<std::string> taken;
    std::size_t position = 0;
    while (position < characters.size()) {
        std::string piece = characters[position];
        std::size_t end = position + 1;
        bool made = false;
        // At least one more character is added before the first test, so a piece never consists of
        // a single character.
        while (end < characters.size()) {
            piece += characters[end++];
            if (!taken.contains(piece) && !isPlaceholderToken(piece)) {
                made = true;
                break;
            }
        }
        // Reached when the rest is one character long or when each of its beginnings is already
        // taken.
        if (!made) {
            // Nothing new can be cut from the tail: it joins the previous piece.
            if (chunks.empty())
                throw std::runtime_error("the answer cannot be split into distinct pieces of two or more characters");
            // The last piece is replaced by a longer one, so its old text leaves the set and the
            // set keeps matching chunks.
            taken.erase(chunks.back());
            std::string joined = chunks.back();
            for (std::size_t i = position; i < characters.size(); ++i)
                joined += characters[i];
            if (taken.contains(joined) || isPlaceholderToken(joined))
                throw std::runtime_error("the answer cannot be split into distinct pieces of two or more characters");
            chunks.back() = joined;
            taken.insert(joined);
            break;
        }
        chunks.push_back(piece);
        taken.insert(piece);
        position = end;
    }
    // 1023 pieces plus the end token fill the cap of 1024 exactly; 1024 pieces are refused.
    if (chunks.size() >= replyTokenCap)
        throw std::runtime_error("the answer needs " + std::to_string(chunks.size()) + " pieces; at most "
                                 + std::to_string(replyTokenCap - 1) + " fit in a reply with its end token");
    return chunks;
}

// Builds a one-layer model that works as a lookup table. Attention and feed-forward add zeros, so
// the one-hot embedding of the last token reaches the head unchanged but for the final norm, and
// the head gives its only nonzero score to the successor. With a hidden size of 320 that score is
// about 17.9 against 0 elsewhere. For "abcd" the pieces "ab" and "cd" get ids 259 and 260, and the
// reply runs 10, 259, 260, 258.
void writeScriptedModelFixture(const std::filesystem::path& folder, const std::string& answer,
                               const std::string& modelType)
{
    if (modelType != "llama" && modelType != "qwen2" && modelType != "qwen3")
        throw std::runtime_error("unknown model type: " + modelType);
    // Split before the folder is created, so an answer that cannot be cut leaves nothing on disk.
    const std::vector<std::string> chunks = scriptedAnswerChunks(answer);
    const int vocab = firstSpecialId + 3 + static_cast<int>(chunks.size());
    // One-hot embeddings need a hidden size of at least the vocabulary.
    const int hidden = (vocab + 63) / 64 * 64;
    constexpr int headDim = 64;
    constexpr int intermediate = 64;

    std::filesystem::create_directories(folder);
    writeJson(folder / "config.json",
              {{"model_type", modelType},
               {"hidden_size", hidden},
               {"intermediate_size", intermediate},
               {"num_hidden_layers", 1},
               {"num_attention_heads", 1},
               {"num_key_value_heads", 1},
               {"head_dim", headDim},
               {"vocab_size", vocab},
               {"rms_norm_eps", 1e-6},
               {"rope_theta", 10000.0},
               {"tie_word_embeddings", false},
               {"eos_token_id", Json::array({endTokenId})}});
    // The pieces become ordinary vocabulary entries from id 259 up, in reply order; the ids in
    // cycle below count on that.
    writeJson(folder / "tokenizer.json", tokenizerJson(vocab, chunks));
    // ChatML; the prompt always ends with the byte token of the generation prompt's "\n".
    writeJson(folder / "tokenizer_config.json",
              {{"bos_token", nullptr},
               {"eos_token", "<|im_end|>"},
               {"eos_token_id", endTokenId},
               {"pad_token", "<|endoftext|>"},
               {"chat_template",
                "{% for message in messages %}<|im_start|>{{ message['role'] }}\n"
                "{{ message['content'] }}<|im_end|>\n{% endfor %}"
                "{% if add_generation_prompt %}<|im_start|>assistant\n{% endif %}"}});

    const auto v = static_cast<std::size_t>(vocab);
    const auto h = static_cast<std::size_t>(hidden);
    auto zeros = [](std::size_t count) { return std::vector<float>(count, 0.f); };
    auto ones = [](std::size_t count) { return std::vector<float>(count, 1.f); };
    auto shape = [](std::size_t rows, std::size_t cols) {
        return std::vector<std::int64_t>{static_cast<std::int64_t>(rows), static_cast<std::int64_t>(cols)};
    };
    auto vectorShape = [](std::size_t size) { return std::vector<std::int64_t>{static_cast<std::int64_t>(size)}; };

    std::vector<float> embed(v * h, 0.f);
    // Row t has its 1 in column t, so a hidden size above the vocabulary leaves the last columns
    // zero.
    for (std::size_t t = 0; t < v; ++t)
        embed[t * h + t] = 1.f;
    // The head's row of `next(t)` picks column t: "\n" -> piece 1 -> ... -> piece n -> end -> "\n";
    // every other id maps to itself.
    std::vector<std::size_t> next(v);
    for (std::size_t t = 0; t < v; ++t)
        next[t] = t;
    // 10 is the id of "<0x0A>", the newline byte that ends the generation prompt and so starts the
    // reply.
    std::vector<std::size_t> cycle = {10};
    for (std::size_t i = 0; i < chunks.size(); ++i)
        cycle.push_back(firstSpecialId + 3 + i);
    cycle.push_back(endTokenId);
    // The modulo closes the ring from the end token back to the newline. With an empty answer the
    // ring is just 10 and 258, and the reply ends at once.
    for (std::size_t i = 0; i < cycle.size(); ++i)
        next[cycle[i]] = cycle[(i + 1) % cycle.size()];
    std::vector<float> head(v * h, 0.f);
    // Row and column swap roles compared with the embedding: the row is the token to be predicted,
    // the column the token just seen. As next is a permutation, each row gets exactly one 1.
    for (std::size_t t = 0; t < v; ++t)
        head[next[t] * h + t] = 1.f;

    std::vector<Tensor> tensors;
    tensors.push_back(floats("model.embed_tokens.weight", "F32", shape(v, h), embed));
    const std::string p = "model.layers.0.";
    const std::size_t q = headDim;
    // Zero projections make the attention output zero whatever the prompt, so earlier tokens
    // cannot influence the choice.
    tensors.push_back(floats(p + "self_attn.q_proj.weight", "F32", shape(q, h), zeros(q * h)));
    tensors.push_back(floats(p + "self_attn.k_proj.weight", "F32", shape(q, h), zeros(q * h)));
    tensors.push_back(floats(p + "self_attn.v_proj.weight", "F32", shape(q, h), zeros(q * h)));
    tensors.push_back(floats(p + "self_attn.o_proj.weight", "F32", shape(h, q), zeros(q * h)));
    // The extra tensors of each type are present with neutral values, zero for biases and one for
    // norms, so all three types behave alike.
    if (modelType == "qwen2") {
        for (const char* name : {"q_proj", "k_proj", "v_proj"})
            tensors.push_back(floats(p + "self_attn." + name + ".bias", "F32", vectorShape(q), zeros(q)));
    }
    if (modelType == "qwen3") {
        tensors.push_back(floats(p + "self_attn.q_norm.weight", "F32", vectorShape(q), ones(q)));
        tensors.push_back(floats(p + "self_attn.k_norm.weight", "F32", vectorShape(q), ones(q)));
    }
    const std::size_t m = intermediate;
    tensors.push_back(floats(p + "mlp.gate_proj.weight", "F32", shape(m, h), zeros(m * h)));
    tensors.push_back(floats(p + "mlp.up_proj.weight", "F32", shape(m, h), zeros(m * h)));
    tensors.push_back(floats(p + "mlp.down_proj.weight", "F32", shape(h, m), zeros(m * h)));
    tensors.push_back(floats(p + "input_layernorm.weight", "F32", vectorShape(h), ones(h)));
    tensors.push_back(floats(p + "post_attention_layernorm.weight", "F32", vectorShape(h), ones(h)));
    tensors.push_back(floats("model.norm.weight", "F32", vectorShape(h), ones(h)));
    // Separate from the embedding, which is why the configuration sets tie_word_embeddings to
    // false: a tied head would make every token predict itself.
    tensors.push_back(floats("lm_head.weight", "F32", shape(v, h), head));

    std::vector<const Tensor*> all;
    // Taken once the vector is complete, since a push_back could move the tensors and leave the
    // pointers dangling.
    for (const auto& tensor : tensors)
        all.push_back(&tensor);
    writeSafetensors(folder / "model.safetensors", all);
}

}  // namespace pellora::fixtures

namespace pellora::fixtures {

namespace {

// A 4-bit (group 64) matrix whose entries are `value` where `hot(row)` names a column and 0
// elsewhere, with BF16 scales and zero biases.
void oneHotQuantized(std::vector<Tensor>& tensors, const std::string& prefix, std::size_t rows, std::size_t cols,
                     const std::function<std::optional<std::size_t>(std::size_t)>& hot, float value)
{
    // Eight 4-bit codes fit a 32-bit word, so cols must be a multiple of 64 for whole words and
    // groups.
    const std::size_t words = cols / 8;
    const std::size_t groups = cols / 64;
    Tensor packed{prefix + ".weight", "U32", {std::int64_t(rows), std::int64_t(words)}, {}};
    packed.bytes.assign(rows * words * 4, 0);
    std::vector<float> scales(rows * groups, 0.f);
    for (std::size_t row = 0; row < rows; ++row) {
        const std::optional<std::size_t> column = hot(row);
        if (!column)
            continue;
        // Finds the word, the byte within it and the nibble, low one first for an even column.
        // Column 77 is in word 9, byte 2, upper nibble, which sets 0x10. The code becomes 1.
        packed.bytes[(row * words + *column / 8) * 4 + (*column % 8) / 2] |= std::uint8_t(1u << (4 * (*column % 2)));
        // Only the group that holds the column needs a scale; column 77 is in group 1. There code
        // 1 decodes to value and the other codes, being 0, decode to 0.
        scales[row * groups + *column / 64] = value;
    }
    const std::vector<std::int64_t> groupShape = {std::int64_t(rows), std::int64_t(groups)};
    tensors.push_back(std::move(packed));
    tensors.push_back(floats(prefix + ".scales", "BF16", groupShape, scales));
    tensors.push_back(floats(prefix + ".biases", "BF16", groupShape, std::vector<float>(rows * groups, 0.f)));
}

}  // namespace

// Scripts a reply on a real tokenizer by giving the model a state for each place in the reply. The
// embedding turns a token into the state it leads to, and the head turns a state into the token
// that comes next. For pieces A and B: a newline token is state 0, which predicts A; A is state 1,
// which predicts B; B is state 2, which predicts the end token.
void writeScriptedModelFixtureOnTokenizer(const std::filesystem::path& folder, const std::string& answer,
                                          const std::filesystem::path& tokenizerSource)
{
    if (answer.find_first_of("\r\n") != std::string::npos)
        throw std::runtime_error(
            "on a real tokenizer the answer must be one line (the generation prompt ends in \"\\n\")");
    const std::vector<std::string> chunks = scriptedAnswerChunks(answer);
    std::ifstream in(tokenizerSource / "tokenizer.json", std::ios::binary);
    Json tokenizer = Json::parse(in, nullptr, false);
    if (tokenizer.is_discarded() || !tokenizer.contains("model") || !tokenizer["model"].contains("vocab"))
        throw std::runtime_error("not a tokenizer folder: " + tokenizerSource.string());
    // Throws for a missing entry instead of returning a default id, which would attach the reply
    // to the wrong token.
    const auto idOf = [&tokenizer](const std::string& entry) {
        const Json& vocabulary = tokenizer["model"]["vocab"];
        if (!vocabulary.contains(entry))
            throw std::runtime_error("the tokenizer is not byte-level");
        return vocabulary[entry].get<int>();
    };
    int endId = -1;
    int highest = -1;
    std::set<std::string> addedContents;
    for (const auto& [entry, id] : tokenizer["model"]["vocab"].items())
        highest = std::max(highest, id.get<int>());
    // Covers the added tokens as well: their ids raise the first free id, their texts are kept for
    // the clash test below, and the end token is found by its text because its id depends on the
    // tokenizer.
    for (const auto& added : tokenizer.value("added_tokens", Json::array())) {
        addedContents.insert(added.value("content", ""));
        highest = std::max(highest, added["id"].get<int>());
        if (added.value("content", "") == "<|im_end|>")
            endId = added["id"].get<int>();
    }
    if (endId < 0)
        throw std::runtime_error("the tokenizer has no <|im_end|> token");
    // The generation prompt ends in "\n" (thinking) or "\n\n" (not), byte-level "Ċ" and "ĊĊ":
    // both start the reply.
    const std::vector<int> starts = {idOf("\xC4\x8A"), idOf("\xC4\x8A\xC4\x8A")};
    // The reply's pieces join the tokenizer as added tokens, which only ever match the chat
    // template's own text: a message (an article) is encoded by the real vocabulary alone.
    std::vector<int> cutIds;
    for (const std::string& piece : chunks) {
        // Two added tokens with the same text would be ambiguous, and the tokenizer's own one has
        // no place in the script.
        if (addedContents.contains(piece))
            throw std::runtime_error("a piece of the answer is one of the tokenizer's own tokens: " + piece);
        // New ids follow the highest existing one, in reply order: if that is 999, the pieces get
        // 1000, 1001 and so on.
        cutIds.push_back(++highest);
        tokenizer["added_tokens"].push_back({{"id", highest},
                                             {"content", piece},
                                             {"single_word", false},
                                             {"lstrip", false},
                                             {"rstrip", false},
                                             {"normalized", false},
                                             {"special", false}});
    }
    // Rounds highest + 1 up to a multiple of 64, with 151936 as the minimum. A highest id of
    // 151999 gives 152000 rows, and 152000 gives 152064.
    const int vocab = std::max(151936, (highest + 64) / 64 * 64);
    // States: 0 for the reply's start, i for the reply's token i (1-based).
    const std::size_t states = cutIds.size() + 1;
    // Only states need a column, not tokens, so the width stays small despite the large
    // vocabulary: 3 pieces make 4 states and a hidden size of 64, and the longest reply needs
    // 1024.
    const std::size_t hidden = (states + 63) / 64 * 64;
    constexpr int headDim = 64;
    constexpr int intermediate = 64;

    std::filesystem::create_directories(folder);
    // Must come before the extended tokenizer.json is written, as it copies the source's file
    // under the same name and would overwrite the added pieces.
    copyTokenizer(tokenizerSource, folder, vocab);
    {
        std::ofstream out(folder / "tokenizer.json", std::ios::binary | std::ios::trunc);
        out << tokenizer.dump();
        if (!out)
            throw std::runtime_error("cannot write " + (folder / "tokenizer.json").string());
    }
    // The group size of 64 and the 4 bits are fixed inside oneHotQuantized, and this quantization
    // entry has to agree with them.
    writeJson(folder / "config.json",
              {{"model_type", "qwen3"},
               {"hidden_size", hidden},
               {"intermediate_size", intermediate},
               {"num_hidden_layers", 1},
               {"num_attention_heads", 1},
               {"num_key_value_heads", 1},
               {"head_dim", headDim},
               {"vocab_size", vocab},
               {"rms_norm_eps", 1e-6},
               {"rope_theta", 1000000.0},
               {"max_position_embeddings", 40960},
               {"tie_word_embeddings", false},
               {"eos_token_id", Json::array({endId})},
               {"quantization", {{"group_size", 64}, {"bits", 4}}}});

    std::map<std::size_t, std::size_t> stateOf;  // token -> state
    // Both newline tokens lead to state 0, so the reply starts the same way after either prompt
    // ending.
    for (const int start : starts)
        stateOf[std::size_t(start)] = 0;
    for (std::size_t i = 0; i < cutIds.size(); ++i)
        stateOf[std::size_t(cutIds[i])] = i + 1;
    std::map<std::size_t, std::size_t> stateBefore;  // token -> the state it follows
    // Piece i, counted from 0, follows state i and leads to state i + 1, which links the two maps
    // into a chain.
    for (std::size_t i = 0; i < cutIds.size(); ++i)
        stateBefore[std::size_t(cutIds[i])] = i;
    // The end token follows the last state. For an empty answer that is state 0, so the reply ends
    // immediately.
    stateBefore[std::size_t(endId)] = cutIds.size();
    // The returned function keeps a reference to the map, so the map must outlive it. Tokens
    // missing from the map give no column and thus an all-zero row.
    const auto lookup = [](const std::map<std::size_t, std::size_t>& map) {
        return [&map](std::size_t token) -> std::optional<std::size_t> {
            const auto found = map.find(token);
            return found == map.end() ? std::nullopt : std::optional(found->second);
        };
    };

    std::vector<Tensor> tensors;
    // One row per token: the newline tokens and the pieces point at their state, and other tokens
    // embed as zeros and carry none.
    oneHotQuantized(tensors, "model.embed_tokens", vocab, hidden, lookup(stateOf), 1.f);
    const auto none = [](std::size_t) -> std::optional<std::size_t> { return std::nullopt; };
    const std::string p = "model.layers.0.";
    // Packed matrices of zeros keep the tensor names and shapes a quantized reader expects while
    // adding nothing to the state.
    for (const char* name : {"q_proj", "k_proj", "v_proj"})
        oneHotQuantized(tensors, p + "self_attn." + name, headDim, hidden, none, 0.f);
    oneHotQuantized(tensors, p + "self_attn.o_proj", hidden, headDim, none, 0.f);
    const auto ones = [](std::size_t count) { return std::vector<float>(count, 1.f); };
    const auto vectorShape = [](std::size_t size) { return std::vector<std::int64_t>{std::int64_t(size)}; };
    // Norms are stored unpacked; 1 and 0 are exact in BF16, so the narrower type changes no
    // result.
    tensors.push_back(floats(p + "self_attn.q_norm.weight", "BF16", vectorShape(headDim), ones(headDim)));
    tensors.push_back(floats(p + "self_attn.k_norm.weight", "BF16", vectorShape(headDim), ones(headDim)));
    oneHotQuantized(tensors, p + "mlp.gate_proj", intermediate, hidden, none, 0.f);
    oneHotQuantized(tensors, p + "mlp.up_proj", intermediate, hidden, none, 0.f);
    oneHotQuantized(tensors, p + "mlp.down_proj", hidden, intermediate, none, 0.f);
    tensors.push_back(floats(p + "input_layernorm.weight", "BF16", vectorShape(hidden), ones(hidden)));
    tensors.push_back(floats(p + "post_attention_layernorm.weight", "BF16", vectorShape(hidden), ones(hidden)));
    tensors.push_back(floats("model.norm.weight", "BF16", vectorShape(hidden), ones(hidden)));
    // Each state occurs once as a value in stateBefore, so for any state exactly one token row
    // scores above zero.
    oneHotQuantized(tensors, "lm_head", vocab, hidden, lookup(stateBefore), 1.f);

    std::vector<const Tensor*> all;
    for (const auto& tensor : tensors)
        all.push_back(&tensor);
    writeSafetensors(folder / "model.safetensors", all);
}

}  // namespace pellora::fixtures
