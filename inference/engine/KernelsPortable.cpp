/*
 * Plain scalar C++ kernels for attention, RMS normalisation and matrix products with float or
 * quantised weights. They keep no state between calls and write to buffers the caller supplies.
 * Quantised weights are read as scale * code + bias, with one scale and one bias per group of
 * inputs in a row. Their products take one of two paths: unpackPromptTile spreads several rows
 * into a PromptTile, which promptTilePortable multiplies with a PromptInput of many tokens, while
 * quantizedDotPortable reads a single row straight from its packed words. Both paths split a
 * group's product into scale times the sum of code * input, plus bias times the sum of the inputs.
 */
#include "inference/engine/KernelsInternal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pellora::Kernels::Internal {

// ---- attention, float weights and the small vector helpers -----------------------------------

float dotPortable(const float* a, const float* b, std::size_t n)
{
    float sum = 0.f;
    for (std::size_t i = 0; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

float sumOfPortable(const float* a, std::size_t n)
{
    float sum = 0.f;
    for (std::size_t i = 0; i < n; ++i)
        sum += a[i];
    return sum;
}

void addScaledPortable(float alpha, const float* x, std::size_t n, float* y)
{
    for (std::size_t i = 0; i < n; ++i)
        y[i] += alpha * x[i];
}

// Multiplies n input vectors, packed cols apart in x, by rowCount weight rows given as separate
// pointers. Outputs of one input are adjacent and those of the next start stride later, so entries
// between rowCount and stride are left untouched.
void floatTilePortable(const float* const* rows, std::size_t rowCount, const float* x, std::size_t n, std::size_t cols,
                       std::size_t stride, float* y)
{
    for (std::size_t t = 0; t < n; ++t)
        for (std::size_t r = 0; r < rowCount; ++r)
            y[t * stride + r] = dotPortable(rows[r], x + t * cols, cols);
}

// Softmax attention of several heads over positions first to last - 1, left unnormalised. The
// weights in a head's output are relative to that head's own maximum, so results of separate
// stretches can be merged: rescale each output and total by exp(its maximum - overall maximum),
// add them up, then divide. scores needs room for heads * (last - first) floats.
void attendStretchPortable(const float* queries, std::size_t heads, const float* keys, const float* values,
                           std::size_t stride, std::size_t first, std::size_t last, std::size_t dim, float scale,
                           float* maxima, float* totals, float* outputs, float* scores)
{
    const std::size_t length = last - first;
    for (std::size_t j = 0; j < heads; ++j) {
        float* row = scores + j * length;
        // An empty stretch leaves this at minus infinity, with a zero total and a zero output.
        float maximum = -INFINITY;
        for (std::size_t i = 0; i < length; ++i) {
            row[i] = dotPortable(queries + j * dim, keys + (first + i) * stride, dim) * scale;
            maximum = std::max(maximum, row[i]);
        }
        float total = 0.f;
        for (std::size_t i = 0; i < length; ++i) {
            // Subtracting the maximum keeps every exponent at or below zero, so exp cannot
            // overflow and the best position gets weight 1.
            row[i] = std::exp(row[i] - maximum);
            total += row[i];
        }
        maxima[j] = maximum;
        totals[j] = total;
        float* o = outputs + j * dim;
        std::fill(o, o + dim, 0.f);
        for (std::size_t i = 0; i < length; ++i) {
            const float* v = values + (first + i) * stride;
            for (std::size_t d = 0; d < dim; ++d)
                o[d] += row[i] * v[d];
        }
    }
}

// Unlike attendStretchPortable, this divides by the total itself and gives finished outputs. Each
// row pairs a token, r / group, with a head, r % group; scratch holds promptKeyBlock scores
// followed by dim floats for the output being built.
void attendPromptPortable(const float* queries, std::size_t queryStride, std::size_t tokens, std::size_t group,
                          const float* keys, const float* values, std::size_t stride, std::size_t visible,
                          std::size_t dim, float scale, float* outputs, std::size_t outputStride, float* scratch)
{
    // Row by row, the same running maximum and sum over blocks of positions.
    const std::size_t rows = tokens * group;
    float* scores = scratch;
    float* o = scores + promptKeyBlock;
    for (std::size_t r = 0; r < rows; ++r) {
        const float* q = queries + r / group * queryStride + r % group * dim;
        // Each token sees one position more than the token before it: with visible = 5, token 0
        // attends to positions 0 to 4 and token 1 to 0 to 5. At least one position must be visible
        // to token 0, as the final division would otherwise be 0 / 0.
        const std::size_t seen = visible + r / group;
        float maximum = -INFINITY;
        float total = 0.f;
        std::fill(o, o + dim, 0.f);
        for (std::size_t start = 0; start < seen; start += promptKeyBlock) {
            const std::size_t count = std::min(promptKeyBlock, seen - start);
            float largest = -INFINITY;
            for (std::size_t j = 0; j < count; ++j) {
                scores[j] = dotPortable(q, keys + (start + j) * stride, dim) * scale;
                largest = std::max(largest, scores[j]);
            }
            const float now = std::max(maximum, largest);
            // What was summed so far is relative to the old maximum and must be brought to the new
            // one before this block is added. If the maximum rises from 2 to 5, earlier sums
            // shrink by exp(-3), about 0.05; if it does not rise, the factor is 1. In the first
            // block the old maximum is minus infinity, so the factor is 0 and the sums, still
            // zero, stay zero.
            const float correction = std::exp(maximum - now);
            maximum = now;
            total *= correction;
            for (std::size_t d = 0; d < dim; ++d)
                o[d] *= correction;
            for (std::size_t j = 0; j < count; ++j) {
                const float e = std::exp(scores[j] - now);
                total += e;
                const float* v = values + (start + j) * stride;
                for (std::size_t d = 0; d < dim; ++d)
                    o[d] += e * v[d];
            }
        }
        // The sum is built in scratch and only the normalised result reaches outputs.
        float* out = outputs + r / group * outputStride + r % group * dim;
        for (std::size_t d = 0; d < dim; ++d)
            out[d] = o[d] / total;
    }
}

void rmsNormPortable(const float* x, const float* weight, std::size_t size, float eps, float* out)
{
    // In double, in independent lanes (one running sum is a long chain of dependent adds).
    constexpr std::size_t lanes = 8;
    double partial[lanes] = {};
    std::size_t i = 0;
    for (; i + lanes <= size; i += lanes)
        for (std::size_t j = 0; j < lanes; ++j)
            partial[j] += static_cast<double>(x[i + j]) * x[i + j];
    double sum = 0.0;
    // Takes the inputs that do not fill eight lanes: for size 19, the lanes cover 16 and this loop
    // the last 3.
    for (; i < size; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    for (const double p : partial)
        sum += p;
    // eps is added to the mean square under the root, which keeps the scale finite for an all-zero
    // input when eps is positive.
    const float scale = static_cast<float>(1.0 / std::sqrt(sum / static_cast<double>(size) + eps));
    for (std::size_t i = 0; i < size; ++i)
        out[i] = x[i] * scale * weight[i];
}

namespace {

// One run of 16 words (a tile's run, contiguous in either layout) of the rows of a tile into the
// tile's lines, four inputs of a row per 32-bit slot. Run by run, so that the lines being
// written (2 KiB for 4-bit rows) stay in the first-level cache while every row adds its inputs.
template <int Bits>
void unpackRuns(const WeightMatrix& w, std::size_t firstRow, std::size_t rows, std::uint8_t* codes)
{
    constexpr std::size_t perWord = 32 / Bits;
    constexpr std::uint32_t mask = (1u << Bits) - 1u;
    const std::size_t words = w.cols / perWord;
    for (std::size_t word = 0; word < words; word += WeightMatrix::tileRunWords) {
        // The last run is shorter when the row's word count is not a multiple of 16.
        const std::size_t count = std::min<std::size_t>(WeightMatrix::tileRunWords, words - word);
        for (std::size_t r = 0; r < rows; ++r) {
            const std::uint32_t* run = w.rowWords(firstRow + r, word);
            for (std::size_t k = 0; k < count; ++k) {
                const std::uint32_t value = run[k];
                for (std::size_t j = 0; j < perWord; ++j) {
                    // Codes sit in a word lowest bits first. With 4 bits, word 1 and j = 3 give
                    // input 11, which goes to byte 3 of slot 2 in this row; the slots of all the
                    // tile's rows for the same four inputs lie side by side.
                    const std::size_t input = (word + k) * perWord + j;
                    codes[(input / 4 * PromptTile::rows + r) * 4 + input % 4]
                        = static_cast<std::uint8_t>((value >> (j * Bits)) & mask);
                }
            }
        }
    }
}

}  // namespace

// Fills everything in the tile except the codes of its valid rows, which are left to the caller.
// firstRow must not exceed w.rows, because the subtraction that gives validRows is unsigned.
void unpackPromptScales(const WeightMatrix& w, std::size_t firstRow, PromptTile& tile)
{
    const std::size_t cols = w.cols;
    const std::size_t groups = w.groupsPerRow();
    tile.cols = cols;
    tile.groupSize = static_cast<std::size_t>(w.groupSize);
    tile.validRows = std::min(PromptTile::rows, w.rows - firstRow);
    tile.bits = w.bits;
    // Rows past the end of the matrix get zero codes, scales and biases, so the product can run
    // over the full tile height without reading stale data.
    for (std::size_t r = 0; r < PromptTile::rows; ++r) {
        const bool valid = r < tile.validRows;
        if (!valid)
            for (std::size_t quad = 0; quad < cols / 4; ++quad)
                std::memset(tile.codes + (quad * PromptTile::rows + r) * 4, 0, 4);
        for (std::size_t g = 0; g < groups; ++g) {
            tile.scales[g * PromptTile::rows + r] = valid ? w.scale(firstRow + r, g) : 0.f;
            tile.biases[g * PromptTile::rows + r] = valid ? w.bias(firstRow + r, g) : 0.f;
        }
    }
}

// The scales come first because that call sets validRows, which bounds the rows unpacked here. Any
// width other than 4 bits is read as 8.
void unpackPromptTile(const WeightMatrix& w, std::size_t firstRow, PromptTile& tile)
{
    unpackPromptScales(w, firstRow, tile);
    if (w.bits == 4)
        unpackRuns<4>(w, firstRow, tile.validRows, tile.codes);
    else
        unpackRuns<8>(w, firstRow, tile.validRows, tile.codes);
}

// Computes tokens begin to end - 1 against one tile. Output rows are placed by the absolute token
// index, not relative to begin, so calls for separate token ranges can share one y.
void promptTilePortable(const PromptTile& tile, const PromptInput& input, std::size_t begin, std::size_t end, float* y,
                        std::size_t stride)
{
    constexpr std::size_t rows = PromptTile::rows;
    constexpr std::size_t block = PromptInput::blockSize;
    const std::size_t blocks = tile.cols / block;
    // groupSize must be a whole multiple of the block size; a smaller group would make this zero,
    // and it is used as a divisor below.
    const std::size_t blocksPerGroup = tile.groupSize / block;
    for (std::size_t t = begin; t < end; ++t) {
        constexpr std::size_t group = PromptInput::tokenGroup;
        const std::int8_t* digits = input.digitsOf(t);
        const float* scales = input.scalesOf(t);
        const float* sums = input.sumsOf(t);
        float total[rows] = {};
        for (std::size_t b = 0; b < blocks; ++b) {
            float joined[rows] = {};
            for (std::size_t d = 0; d < PromptInput::digitCount; ++d) {
                const std::int8_t* x = digits + b * PromptInput::blockStride + d * PromptInput::digitStride;
                // Code times digit is summed in integers, so rounding starts only when the digits
                // are joined as floats.
                std::int32_t acc[rows] = {};
                for (std::size_t quad = 0; quad < block / 4; ++quad) {
                    const std::uint8_t* w = tile.codes + (b * block / 4 + quad) * 4 * rows;
                    for (std::size_t r = 0; r < rows; ++r)
                        for (std::size_t k = 0; k < 4; ++k)
                            acc[r] += w[4 * r + k] * x[quad * PromptInput::quadStride + k];
                }
                // Inputs are split into base-128 digits, most significant first. With two digits,
                // sums of 3 and 5 join to 3 * 128 + 5 = 389.
                for (std::size_t r = 0; r < rows; ++r)
                    joined[r] = joined[r] * 128.f + static_cast<float>(acc[r]);
            }
            // Weight scales change per group but input scales per block, so both are applied here,
            // once per block. The input's scales and sums are interleaved over tokenGroup tokens,
            // hence the b * group index.
            const float* s = tile.scales + b / blocksPerGroup * rows;
            for (std::size_t r = 0; r < rows; ++r)
                total[r] += joined[r] * (s[r] * scales[b * group]);
        }
        // The bias is the same for a whole group, so it needs only the group's input sum, gathered
        // from the per-block sums.
        for (std::size_t g = 0; g < blocks / blocksPerGroup; ++g) {
            float sum = 0.f;
            for (std::size_t b = g * blocksPerGroup; b < (g + 1) * blocksPerGroup; ++b)
                sum += sums[b * group];
            for (std::size_t r = 0; r < rows; ++r)
                total[r] += tile.biases[g * rows + r] * sum;
        }
        // Padding rows were computed along with the rest but are not written, so y needs only
        // validRows entries per token.
        std::copy(total, total + tile.validRows, y + t * stride);
    }
}

// ---- decode products ---------------------------------------------------------------------------

namespace {

using ScaleType = WeightMatrix::ScaleType;
template <ScaleType T>
using ScaleValue = typename WeightMatrix::Scale<T>::Value;

// Reads one code by its bit position: at 4 bits, index 11 starts at bit 44, which is word 1, shift
// 12. A code never straddles two words as long as the width divides 32.
inline std::uint32_t quantAt(const WeightMatrix& w, std::size_t row, std::size_t index)
{
    const std::size_t bit = index * static_cast<std::size_t>(w.bits);
    return (*w.rowWords(row, bit / 32) >> (bit % 32)) & ((1u << w.bits) - 1u);
}

// A quantised row's product word by word, in four independent sums (one chain of dependent adds
// would hold the loop up).
template <int Bits, ScaleType T>
float quantizedDotWords(const WeightMatrix& w, std::size_t row, const float* x)
{
    constexpr std::size_t perWord = 32 / Bits;
    constexpr std::uint32_t mask = (1u << Bits) - 1u;
    constexpr std::size_t lanes = 4;
    const std::size_t groups = w.groupsPerRow();
    const std::size_t wordsPerGroup = static_cast<std::size_t>(w.groupSize) / perWord;
    const ScaleValue<T>* scales = w.scaleRow<T>(row);
    const ScaleValue<T>* biases = w.biasRow<T>(row);
    // Kept across groups, since a group may end in the middle of a run: 64 inputs at 4 bits are 8
    // words, so two groups share one run of 16. For the same reason word counts through the whole
    // row and is not reset per group.
    const std::uint32_t* run = nullptr;
    std::size_t word = 0;
    float total = 0.f;
    for (std::size_t g = 0; g < groups; ++g) {
        float qx[lanes] = {};
        float xs[lanes] = {};
        for (std::size_t k = 0; k < wordsPerGroup; ++k, ++word) {
            // a run of 16 words is contiguous in either layout
            if (word % WeightMatrix::tileRunWords == 0)
                run = w.rowWords(row, word);
            const std::uint32_t v = run[word % WeightMatrix::tileRunWords];
            const float* xw = x + word * perWord;
            for (std::size_t j = 0; j < perWord; ++j) {
                qx[j % lanes] += static_cast<float>((v >> (j * Bits)) & mask) * xw[j];
                xs[j % lanes] += xw[j];
            }
        }
        total += WeightMatrix::Scale<T>::widen(scales[g]) * ((qx[0] + qx[1]) + (qx[2] + qx[3]))
            + WeightMatrix::Scale<T>::widen(biases[g]) * ((xs[0] + xs[1]) + (xs[2] + xs[3]));
    }
    return total;
}

}  // namespace

float quantizedDotPortable(const WeightMatrix& w, std::size_t row, const float* x)
{
    // The scale type and the bit width are settled once here, so the inner loops are compiled for
    // fixed types and shifts. type() is used as a template argument and must therefore be a
    // constant expression.
    return w.withScaleType([&](auto type) {
        return w.bits == 4 ? quantizedDotWords<4, type()>(w, row, x) : quantizedDotWords<8, type()>(w, row, x);
    });
}

// Writes groupsPerRow * groupSize floats, each from its group's scale and bias: with scale 0.5 and
// bias -4, code 10 becomes 1.
void dequantizeRowPortable(const WeightMatrix& w, std::size_t row, float* out)
{
    const std::size_t groups = w.groupsPerRow();
    const std::size_t gs = static_cast<std::size_t>(w.groupSize);
    for (std::size_t g = 0; g < groups; ++g) {
        const float scale = w.scale(row, g);
        const float bias = w.bias(row, g);
        for (std::size_t i = g * gs; i < (g + 1) * gs; ++i)
            out[i] = scale * static_cast<float>(quantAt(w, row, i)) + bias;
    }
}

}  // namespace pellora::Kernels::Internal
