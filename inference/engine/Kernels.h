#pragma once

#include "inference/engine/WeightMatrix.h"

#include <cstddef>
#include <initializer_list>
#include <optional>

namespace pellora {

class ThreadPool;

// The numeric kernels of the forward pass. The products pick AVX2/FMA code when the processor
// has it, portable code otherwise; tests can force either path.
namespace Kernels {

enum class Path { portable, avx2 };

Path activePath();
bool avx2Available();
// Forces a path (avx2 only where available) or restores automatic choice with nullopt.
void forcePath(std::optional<Path> path);

struct Product {
    const WeightMatrix* weight;
    const float* x;
    float* y;
};

// y[rows] = W x
void matvec(const WeightMatrix& weight, const float* x, float* y, ThreadPool& pool);
// Several matrix-vector products as one parallel job (q/k/v, gate/up of a decode step).
void matvecs(std::initializer_list<Product> products, ThreadPool& pool);
// Y[n][rows] = X[n][cols] W^T
void matmul(const WeightMatrix& weight, const float* x, std::size_t n, float* y, ThreadPool& pool);

void rmsNorm(const float* x, const float* weight, std::size_t size, float eps, float* out);

}  // namespace Kernels
}  // namespace pellora
