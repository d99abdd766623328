// Global average pooling on 16-float vectors (AVX-512): any channel count,
// the last block under a lane mask; four blocks side by side so that four
// chains of additions are in flight. Every channel sums its pixels in
// row-major order and multiplies by the same reciprocal as the reference,
// so the results are the reference's exactly.
#include <immintrin.h>

#include "libTavroAI/simd/pooling_kernels.h"
#include "libTavroAI/simd/vec_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

namespace {

using V = VecAvx512;

template <int M, bool TAIL>
inline void blocks(const float* src, float* dst, int64_t pixels, int64_t c, __m512 inv, __mmask16 tail) {
    __m512 acc[M];
#pragma GCC unroll 4
    for (int b = 0; b < M; ++b) acc[b] = V::zero();
    for (int64_t q = 0; q < pixels; ++q, src += c) {
#pragma GCC unroll 4
        for (int b = 0; b < M; ++b)
            acc[b] = V::add(acc[b], TAIL ? V::load_masked(src + 16 * b, tail) : V::load(src + 16 * b));
    }
#pragma GCC unroll 4
    for (int b = 0; b < M; ++b) {
        const __m512 v = V::mul(acc[b], inv);
        if (TAIL)
            V::store_masked(dst + 16 * b, v, tail);
        else
            V::store(dst + 16 * b, v);
    }
}

}  // namespace

void pool_global_avg16_avx512(const PoolingArgs& p) {
    const ConvGeometry& g = p.g;
    const int64_t pixels = int64_t(g.in_h) * g.in_w;
    const int64_t c = g.in_c;
    const __m512 inv = V::set1(1.0f / float(int32_t(pixels)));
    const int64_t full = c / 16;
    const __mmask16 tail = c % 16 != 0 ? V::first(int(c % 16)) : __mmask16(0);
    int64_t k = 0;
    for (; k + 4 <= full; k += 4) blocks<4, false>(p.src + 16 * k, p.dst + 16 * k, pixels, c, inv, tail);
    for (; k < full; ++k) blocks<1, false>(p.src + 16 * k, p.dst + 16 * k, pixels, c, inv, tail);
    if (tail != 0) blocks<1, true>(p.src + 16 * k, p.dst + 16 * k, pixels, c, inv, tail);
}

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
