// 16-lane activation kernel (AVX-512) for the element-wise kinds the model
// and the producers' fusion use: ReLU, clipped and leaky ReLU, hard sigmoid
// and hard swish. Four vectors per step, then one, then the last 1 to 15
// elements under a lane mask, every element through the same vector form:
// the hard functions with one fused x * 0.2 + 0.5 and the clamp as min with
// 1 then max with 0, leaky ReLU as fma(alpha, min(x, 0), max(x, 0)). Each
// element is read before its own output is written, so in place works.
#include <immintrin.h>

#include "libTavroAI/simd/activation_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

namespace {

// max and min are written with a full zero-masking mask (the same
// instructions): the unmasked intrinsics' undefined pass-through trips
// -Wuninitialized in g++ 12.
constexpr __mmask16 kAll = 0xFFFF;
inline __m512 vmax(__m512 a, __m512 b) { return _mm512_maskz_max_ps(kAll, a, b); }
inline __m512 vmin(__m512 a, __m512 b) { return _mm512_maskz_min_ps(kAll, a, b); }

template <class F>
void run(const float* x, float* y, int64_t n, F f) {
    int64_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m512 v0 = _mm512_loadu_ps(x + i), v1 = _mm512_loadu_ps(x + i + 16);
        const __m512 v2 = _mm512_loadu_ps(x + i + 32), v3 = _mm512_loadu_ps(x + i + 48);
        _mm512_storeu_ps(y + i, f(v0));
        _mm512_storeu_ps(y + i + 16, f(v1));
        _mm512_storeu_ps(y + i + 32, f(v2));
        _mm512_storeu_ps(y + i + 48, f(v3));
    }
    for (; i + 16 <= n; i += 16) _mm512_storeu_ps(y + i, f(_mm512_loadu_ps(x + i)));
    if (i < n) {
        const __mmask16 m = __mmask16((1u << (n - i)) - 1u);
        _mm512_mask_storeu_ps(y + i, m, f(_mm512_maskz_loadu_ps(m, x + i)));
    }
}

}  // namespace


void activation16_avx512(const ActivationArgs& a) {
    const float* x = a.src;
    float* y = a.dst;
    const int64_t n = a.count;
    const __m512 zero = _mm512_setzero_ps();
    const __m512 one = _mm512_set1_ps(1.f);
    const __m512 half = _mm512_set1_ps(0.5f);
    const __m512 slope = _mm512_set1_ps(0.2f);
    auto hard_sigmoid = [&](__m512 v) { return vmax(vmin(_mm512_fmadd_ps(v, slope, half), one), zero); };
    switch (a.kind) {
        case 1:
            run(x, y, n, [&](__m512 v) { return vmax(v, zero); });
            break;
        case 2: {
            const __m512 hi = _mm512_set1_ps(a.clip_max);
            run(x, y, n, [&](__m512 v) { return vmax(vmin(v, hi), zero); });
            break;
        }
        case 6: {
            const __m512 alpha = _mm512_set1_ps(a.alpha);
            run(x, y, n, [&](__m512 v) { return _mm512_fmadd_ps(alpha, vmin(v, zero), vmax(v, zero)); });
            break;
        }
        case 8:
            run(x, y, n, hard_sigmoid);
            break;
        case 9:
            run(x, y, n, [&](__m512 v) { return _mm512_mul_ps(v, hard_sigmoid(v)); });
            break;
        default:
            break;
    }
}

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
