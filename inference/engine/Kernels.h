#pragma once

#include "inference/engine/PromptInput.h"
#include "inference/engine/WeightMatrix.h"
#include "platform/foundation/RawName.h"

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <vector>

namespace pellora {

class ThreadPool;

// The numeric kernels of the forward pass. The products pick the widest code the processor has
// (AVX-512 with VNNI for 4-bit rows, AVX2/FMA for the rest, portable code otherwise); tests and
// benchmarks can force a narrower path. A build without optimisation runs the portable path only
// (its vector attention would not be sound). Decode steps multiply 4-bit rows with groups of 64 or
// more in integers, with the input rounded to 22 bits or more (vpdpbusd on AVX-512, vpmaddubsw
// on AVX2). Prompt steps multiply quantised weights in integers, byte products of the weights'
// codes with three digits of the rounded input: vpdpbusd with AVX-512 VNNI or AVX-VNNI,
// vpmaddubsw with AVX2; the avxVnni path is the avx2 path with those products.
namespace Kernels {

enum class Path { portable, avx2, avxVnni, avx512 };
constexpr std::array<RawName<Path>, 4> rawNames(Path)
{
    return {{{Path::portable, "portable"}, {Path::avx2, "avx2"}, {Path::avxVnni, "avxvnni"}, {Path::avx512, "avx512"}}};
}

Path activePath();
bool avx2Available();
bool avxVnniAvailable();
bool avx512Available();
// The paths this build runs on this processor, narrowest first.
std::vector<Path> availablePaths();
// Forces one of availablePaths(), or restores the automatic choice (the widest) with nullopt.
// Throws std::invalid_argument, naming the path and the reason, for a path that this build or
// this processor cannot run; the active path stays as it was.
void forcePath(std::optional<Path> path);

struct Product {
    const WeightMatrix* weight;
    const float* x;
    float* y;
    const float* bias = nullptr;  // added to W x when given
    bool accumulate = false;      // y += W x (+ bias) instead of y = ...
    const float* norm = nullptr;  // when given, the input is rmsNorm(x) with these weights
    float normEps = 0.f;
};

// y[rows] = W x
void matvec(const WeightMatrix& weight, const float* x, float* y, ThreadPool& pool);
// Several matrix-vector products as one parallel job (q/k/v of a decode step; a residual
// update with `accumulate`).
void matvecs(std::initializer_list<Product> products, ThreadPool& pool);
// out[rows] = silu(G x) * (U x): the gated MLP input of a decode step in one parallel job (with
// `norm`, x is normalised first, as in Product).
void gatedMatvec(const WeightMatrix& gate, const WeightMatrix& up, const float* x, float* out, ThreadPool& pool,
                 const float* norm = nullptr, float normEps = 0.f);
// Y[n][rows] = X[n][cols] W^T
void matmul(const WeightMatrix& weight, const float* x, std::size_t n, float* y, ThreadPool& pool);
// The same for a prompt step's input, which quantised weights share rounded (PromptInput).
void matmul(const WeightMatrix& weight, const PromptInput& x, float* y, ThreadPool& pool);
// Y[n][rows] = silu(X G^T) * (X U^T): a prompt's gated MLP input, each value the one the two
// products and silu give apart, with no buffer of n × rows beside Y for quantised weights.
void gatedMatmul(const WeightMatrix& gate, const WeightMatrix& up, const PromptInput& x, float* y, ThreadPool& pool);

// The gate's activation, g / (1 + e^-g).
inline float silu(float g)
{
    return g / (1.0f + std::exp(-g));
}

// y[n] += alpha x
void addScaled(float alpha, const float* x, std::size_t n, float* y);

// Softmax attention of `heads` query heads (heads × dim) that share one key/value head, over
// cache positions [first, last) whose rows are `stride` floats apart (`keys` and `values` point
// at the head's first row): per head the largest scaled score, the sum of exponentials and the
// unnormalised output (heads × dim). `scores` holds heads × (last - first) floats.
void attendStretch(const float* queries, std::size_t heads, const float* keys, const float* values, std::size_t stride,
                   std::size_t first, std::size_t last, std::size_t dim, float scale, float* maxima, float* totals,
                   float* outputs, float* scores);

// Causal softmax attention of `tokens` consecutive prompt tokens whose query heads share one
// key/value head: token t's `group` query rows (dim floats each, side by side; tokens
// `queryStride` floats apart) against cache positions [0, visible + t), whose rows are `stride`
// floats apart. Writes the normalised outputs in the queries' layout. Tiled: blocks of positions
// with a running maximum, never a full score matrix. `scratch` holds
// attendPromptScratch(tokens × group, dim) floats; calls of up to promptQueryRows rows use the
// registers best.
constexpr std::size_t promptQueryRows = 64;
std::size_t attendPromptScratch(std::size_t rows, std::size_t dim);
void attendPrompt(const float* queries, std::size_t queryStride, std::size_t tokens, std::size_t group,
                  const float* keys, const float* values, std::size_t stride, std::size_t visible, std::size_t dim,
                  float scale, float* outputs, std::size_t outputStride, float* scratch);

void rmsNorm(const float* x, const float* weight, std::size_t size, float eps, float* out);

}  // namespace Kernels
}  // namespace pellora
