// Global average pooling on 16-float vectors (AVX-512): any channel count,
// the last block under a lane mask; four blocks side by side so that four
// chains of additions are in flight. Every channel sums its pixels in
// row-major order and multiplies by the same reciprocal as the reference,
// so the results are the reference's exactly.
#include <immintrin.h>

#include "libTavroAI/simd/pooling_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

namespace {

template <int M, bool TAIL>
inline void blocks(const float* src, float* dst, int64_t pixels, int64_t c, __m512 inv, __mmask16 tail) {
    __m512 acc[M];
#pragma GCC unroll 4
    for (int b = 0; b < M; ++b) acc[b] = _mm512_setzero_ps();
    for (int64_t q = 0; q < pixels; ++q, src += c) {
#pragma GCC unroll 4
        for (int b = 0; b < M; ++b)
            acc[b] = _mm512_add_ps(acc[b], TAIL ? _mm512_maskz_loadu_ps(tail, src + 16 * b) : _mm512_loadu_ps(src + 16 * b));
    }
#pragma GCC unroll 4
    for (int b = 0; b < M; ++b) {
        const __m512 v = _mm512_mul_ps(acc[b], inv);
        if (TAIL)
            _mm512_mask_storeu_ps(dst + 16 * b, tail, v);
        else
            _mm512_storeu_ps(dst + 16 * b, v);
    }
}

}  // namespace

void pool_global_avg16_avx512(const PoolingArgs& p) {
    const ConvGeometry& g = p.g;
    const int64_t pixels = int64_t(g.in_h) * g.in_w;
    const int64_t c = g.in_c;
    const __m512 inv = _mm512_set1_ps(1.0f / float(int32_t(pixels)));
    const int64_t full = c / 16;
    const __mmask16 tail = __mmask16((1u << (c % 16)) - 1u);
    int64_t k = 0;
    for (; k + 4 <= full; k += 4) blocks<4, false>(p.src + 16 * k, p.dst + 16 * k, pixels, c, inv, tail);
    for (; k < full; ++k) blocks<1, false>(p.src + 16 * k, p.dst + 16 * k, pixels, c, inv, tail);
    if (tail != 0) blocks<1, true>(p.src + 16 * k, p.dst + 16 * k, pixels, c, inv, tail);
}

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
