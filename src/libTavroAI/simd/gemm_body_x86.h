// The scalar parts of the fully connected routines, shared by the SSE and
// AVX2 bodies (simd/gemm_<isa>.cpp): multiply, then add, k ascending.
// Include only from those files: everything here is static.
#pragma once

#include "libTavroAI/simd/gemm_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {
namespace {

// Row elements [from, k) into x, four at a time, then singly.
inline float dot_tail(const float* row, const float* vec, int32_t from, int32_t k, float x) {
    int32_t e = from;
    for (; e + 4 <= k; e += 4) {
        x = x + row[e] * vec[e];
        x = x + row[e + 1] * vec[e + 1];
        x = x + row[e + 2] * vec[e + 2];
        x = x + row[e + 3] * vec[e + 3];
    }
    for (; e < k; ++e) x = x + row[e] * vec[e];
    return x;
}

// lane 0 + x + lane 1 + ... + lane 7, strictly left to right.
inline float lanes_then_tail(const float lane[8], float x) {
    float sum = lane[0] + x;
    for (int j = 1; j < 8; ++j) sum = sum + lane[j];
    return sum;
}

// Outputs [from, count) of the column routine, one at a time.
inline void column_tail(const GemmArgs& a, int32_t from) {
    const int32_t n = a.count;
    for (int32_t j = from; j < n; ++j) {
        float x = a.bias != nullptr ? a.bias[j] : 0.f;
        for (int32_t e = 0; e < a.k; ++e) x = x + a.mat[int64_t(e) * n + j] * a.vec[e];
        a.out[j] = x;
    }
}

}  // namespace
}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
