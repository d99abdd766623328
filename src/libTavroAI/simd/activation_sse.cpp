// 4-lane activation kernel: kinds 1, 8, 9 in blocks of 16 floats, kinds 2 and
// 6 in blocks of 4, sigmoid and swish in blocks of 4 with the exponential
// approximation, PReLU and tanh one element at a time. The elements after
// the last block use the one-element forms.
#include "libTavroAI/simd/activation_kernels.h"
#include "libTavroAI/simd/activation_scalar.h"
#include "libTavroAI/simd/exp_approx_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

namespace {

inline __m128 hard_sigmoid4(__m128 x, __m128 slope, __m128 half, __m128 one) {
    const __m128 t = _mm_add_ps(_mm_mul_ps(x, slope), half);
    return _mm_max_ps(_mm_min_ps(t, one), _mm_setzero_ps());
}

// Blocks of 16 floats as four vectors; returns the first element not done.
template <class F>
int64_t blocks16(const float* x, float* y, int64_t n, F f) {
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128 v0 = _mm_loadu_ps(x + i), v1 = _mm_loadu_ps(x + i + 4);
        const __m128 v2 = _mm_loadu_ps(x + i + 8), v3 = _mm_loadu_ps(x + i + 12);
        _mm_storeu_ps(y + i, f(v0));
        _mm_storeu_ps(y + i + 4, f(v1));
        _mm_storeu_ps(y + i + 8, f(v2));
        _mm_storeu_ps(y + i + 12, f(v3));
    }
    return i;
}

template <class F>
int64_t blocks4(const float* x, float* y, int64_t n, F f) {
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(y + i, f(_mm_loadu_ps(x + i)));
    return i;
}

}  // namespace

void activation4_sse(const ActivationArgs& a) {
    const float* x = a.src;
    float* y = a.dst;
    const int64_t n = a.count;
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 slope = _mm_set1_ps(0.2f);
    int64_t done = 0;
    switch (a.kind) {
        case 1:
            done = blocks16(x, y, n, [&](__m128 v) { return _mm_max_ps(v, zero); });
            break;
        case 8:
            done = blocks16(x, y, n, [&](__m128 v) { return hard_sigmoid4(v, slope, half, one); });
            break;
        case 9:
            done = blocks16(x, y, n, [&](__m128 v) { return _mm_mul_ps(v, hard_sigmoid4(v, slope, half, one)); });
            break;
        case 2: {
            const __m128 hi = _mm_set1_ps(a.clip_max);
            done = blocks4(x, y, n, [&](__m128 v) { return _mm_max_ps(_mm_min_ps(v, hi), zero); });
            break;
        }
        case 6: {
            const __m128 alpha = _mm_set1_ps(a.alpha);
            done = blocks4(x, y, n, [&](__m128 v) {
                return _mm_add_ps(_mm_mul_ps(_mm_min_ps(v, zero), alpha), _mm_max_ps(v, zero));
            });
            break;
        }
        case 5:
            done = blocks4(x, y, n, [](__m128 v) { return sigmoid_approx4(v); });
            break;
        case 7:
            done = blocks4(x, y, n, [](__m128 v) { return _mm_mul_ps(sigmoid_approx4(v), v); });
            break;
        default:
            break;  // PReLU, tanh and the copy: one element at a time
    }
    activation_scalar(a, done);
}

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
