// The fully connected routines as templates over one vector type V
// (vec_x86.h), for simd/gemm_<isa>.cpp: the vector lanes take V's madd, the
// scalar parts multiply, then add, k ascending. Include only from those
// files: everything here is static.
#pragma once

#include "libTavroAI/simd/gemm_kernels.h"
#include "libTavroAI/simd/vec_x86.h"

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

// M outputs of the column routine from j side by side: M independent chains
// of additions rather than one after another (each chain is bound by the
// latency of its additions), every output's terms in the same order (bias,
// then element 0, 1, ...).
template <int M>
inline void column_outputs(const GemmArgs& a, int32_t j) {
    const int32_t n = a.count;
    float x[M];
#pragma GCC unroll 4
    for (int t = 0; t < M; ++t) x[t] = a.bias != nullptr ? a.bias[j + t] : 0.f;
    for (int32_t e = 0; e < a.k; ++e) {
        const float v = a.vec[e];
        const float* m = a.mat + int64_t(e) * n + j;
#pragma GCC unroll 4
        for (int t = 0; t < M; ++t) x[t] = x[t] + m[t] * v;
    }
#pragma GCC unroll 4
    for (int t = 0; t < M; ++t) a.out[j + t] = x[t];
}

// Outputs [from, count) of the column routine, up to four side by side.
inline void column_tail(const GemmArgs& a, int32_t from) {
    int32_t j = from;
    for (; j + 4 <= a.count; j += 4) column_outputs<4>(a, j);
    switch (a.count - j) {
        case 3: return column_outputs<3>(a, j);
        case 2: return column_outputs<2>(a, j);
        case 1: return column_outputs<1>(a, j);
        default: return;
    }
}

// One dot product per matrix row: eight lanes of partial sums (elements
// 8j .. 8j + 7), then the tail and the lanes in a fixed order.
template <class V>
void dot_rows_body(const GemmArgs& a) {
    using Eight = Block<V, 8 / V::kLanes>;
    const int32_t k = a.k;
    const int32_t full = k / 8 * 8;
    for (int32_t i = 0; i < a.count; ++i) {
        const float* row = a.mat + int64_t(i) * k;
        Eight acc = Eight::zero();
        for (int32_t e = 0; e < full; e += 8) acc = Eight::madd(acc, Eight::load(row + e), Eight::load(a.vec + e));
        const float x = dot_tail(row, a.vec, full, k, a.bias != nullptr ? a.bias[i] : 0.f);
        float l[8];
        Eight::store(l, acc);
        a.out[i] = lanes_then_tail(l, x);
    }
}

// The vector times the matrix, 16 outputs at a time, then one at a time.
template <class V>
void column_body(const GemmArgs& a) {
    using Sixteen = Block<V, 16 / V::kLanes>;
    const int32_t n = a.count;
    int32_t j = 0;
    for (; j + 16 <= n; j += 16) {
        Sixteen acc = a.bias != nullptr ? Sixteen::load(a.bias + j) : Sixteen::zero();
        for (int32_t e = 0; e < a.k; ++e)
            acc = Sixteen::madd(acc, Sixteen::set1(a.vec[e]), Sixteen::load(a.mat + int64_t(e) * n + j));
        Sixteen::store(a.out + j, acc);
    }
    column_tail(a, j);
}

}  // namespace
}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
