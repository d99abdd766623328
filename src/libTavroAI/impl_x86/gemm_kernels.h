// Kernel bodies of x86::Gemm, compiled for their instruction sets.
#pragma once

#include <cstdint>

namespace TAVRO_ZOVUVIDE {
namespace x86 {

// out[n] = bias[n] + sum_k a[k] * B[k][n] over weights packed in groups of four
// columns and blocks of 16 rows (gemm.cpp); k a multiple of 16. bias may be null.
void gemm_packed4x16_avx_fma(const float* a, const float* packed, const float* bias, int32_t k, int32_t n,
                             float* out);
// The same on 16-lane AVX-512F vectors, any n >= 1.
void gemm_packed4x16_avx512(const float* a, const float* packed, const float* bias, int32_t k, int32_t n,
                            float* out);

// sums[n] = sum_k a[k] * B[k][n] in 32-bit integers over bytes packed in
// groups of four columns and blocks of `block` rows; k a multiple of the block.
void qgemm_sums_x16_sse41(const int8_t* a, const int8_t* packed, int32_t k, int32_t n, int32_t* sums);
void qgemm_sums_x32_avx2(const int8_t* a, const int8_t* packed, int32_t k, int32_t n, int32_t* sums);

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
