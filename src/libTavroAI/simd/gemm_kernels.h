// Kernel bodies of the fully connected layer (simd/gemm_<isa>.cpp), reached
// from the kernel members through plain operands.
#pragma once

#include <cstdint>

#include "libTavroAI/core/kernel_prologue.h"

namespace TAVRO_ZOVUVIDE {

struct GemmArgs {
    const float* mat = nullptr;   // dot: `count` rows of k; column: k x count, row-major
    const float* vec = nullptr;   // k values
    const float* bias = nullptr;  // `count` values, or null
    float* out = nullptr;         // `count` values
    int32_t count = 0;
    int32_t k = 0;
};

namespace simd {
// Dot products of rows with one vector: lanes over whole blocks of 8, the
// rest into a scalar that starts at the bias, summed as lane 0 + scalar +
// lane 1 + ... + lane 7. SSE multiplies then adds; AVX2 fuses the lanes.
void gemm_dot_rows_sse(const GemmArgs& a);
void gemm_dot_rows_avx2(const GemmArgs& a);
// Vector times a k x count matrix: 16 outputs at a time from their biases
// with k ascending, then the remaining outputs one at a time.
void gemm_column_sse(const GemmArgs& a);
void gemm_column_avx2(const GemmArgs& a);
}  // namespace simd

}  // namespace TAVRO_ZOVUVIDE
