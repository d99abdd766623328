// 8-lane activation kernel (AVX2 + FMA): ReLU and the hard functions in
// blocks of 32 floats (the hard functions with one fused x * 0.2 + 0.5),
// clipped and leaky ReLU in blocks of 8 (leaky as fma(alpha, min, max)),
// sigmoid and swish in blocks of 8 with the fused exponential approximation,
// PReLU and tanh one element at a time. The elements after the last block
// use the one-element forms (two roundings for the hard functions).
#include "libTavroAI/simd/activation_kernels.h"
#include "libTavroAI/simd/activation_scalar.h"
#include "libTavroAI/simd/exp_approx_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

namespace {

inline __m256 hard_sigmoid8(__m256 x, __m256 slope, __m256 half, __m256 one) {
    const __m256 t = _mm256_fmadd_ps(x, slope, half);
    return _mm256_max_ps(_mm256_min_ps(t, one), _mm256_setzero_ps());
}

template <class F>
int64_t blocks32(const float* x, float* y, int64_t n, F f) {
    int64_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256 v0 = _mm256_loadu_ps(x + i), v1 = _mm256_loadu_ps(x + i + 8);
        const __m256 v2 = _mm256_loadu_ps(x + i + 16), v3 = _mm256_loadu_ps(x + i + 24);
        _mm256_storeu_ps(y + i, f(v0));
        _mm256_storeu_ps(y + i + 8, f(v1));
        _mm256_storeu_ps(y + i + 16, f(v2));
        _mm256_storeu_ps(y + i + 24, f(v3));
    }
    return i;
}

template <class F>
int64_t blocks8(const float* x, float* y, int64_t n, F f) {
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, f(_mm256_loadu_ps(x + i)));
    return i;
}

}  // namespace

void activation8_avx2(const ActivationArgs& a) {
    const float* x = a.src;
    float* y = a.dst;
    const int64_t n = a.count;
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.f);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 slope = _mm256_set1_ps(0.2f);
    int64_t done = 0;
    switch (a.kind) {
        case 1:
            done = blocks32(x, y, n, [&](__m256 v) { return _mm256_max_ps(v, zero); });
            break;
        case 8:
            done = blocks32(x, y, n, [&](__m256 v) { return hard_sigmoid8(v, slope, half, one); });
            break;
        case 9:
            done = blocks32(x, y, n,
                            [&](__m256 v) { return _mm256_mul_ps(v, hard_sigmoid8(v, slope, half, one)); });
            break;
        case 2: {
            const __m256 hi = _mm256_set1_ps(a.clip_max);
            done = blocks8(x, y, n, [&](__m256 v) { return _mm256_max_ps(_mm256_min_ps(v, hi), zero); });
            break;
        }
        case 6: {
            const __m256 alpha = _mm256_set1_ps(a.alpha);
            done = blocks8(x, y, n, [&](__m256 v) {
                return _mm256_fmadd_ps(alpha, _mm256_min_ps(v, zero), _mm256_max_ps(v, zero));
            });
            break;
        }
        case 5:
            done = blocks8(x, y, n, [](__m256 v) { return sigmoid_approx8_fma(v); });
            break;
        case 7:
            done = blocks8(x, y, n, [](__m256 v) { return _mm256_mul_ps(sigmoid_approx8_fma(v), v); });
            break;
        default:
            break;
    }
    activation_scalar(a, done);
}

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
