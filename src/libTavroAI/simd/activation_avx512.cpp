// 16-lane activation kernel (AVX-512) for the element-wise kinds the model
// and the producers' fusion use: ReLU, clipped and leaky ReLU, hard sigmoid
// and hard swish. Four vectors per step, then one, then the last 1 to 15
// elements under a lane mask, every element through the same vector form:
// the hard functions with one fused x * 0.2 + 0.5 and the clamp as min with
// 1 then max with 0, leaky ReLU as fma(alpha, min(x, 0), max(x, 0)). Each
// element is read before its own output is written, so in place works.
#include <immintrin.h>

#include "libTavroAI/simd/activation_kernels.h"
#include "libTavroAI/simd/vec_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

namespace {

using V = VecAvx512;

template <class F>
void run(const float* x, float* y, int64_t n, F f) {
    int64_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m512 v0 = V::load(x + i), v1 = V::load(x + i + 16);
        const __m512 v2 = V::load(x + i + 32), v3 = V::load(x + i + 48);
        V::store(y + i, f(v0));
        V::store(y + i + 16, f(v1));
        V::store(y + i + 32, f(v2));
        V::store(y + i + 48, f(v3));
    }
    for (; i + 16 <= n; i += 16) V::store(y + i, f(V::load(x + i)));
    if (i < n) V::store_partial(y + i, f(V::load_partial(x + i, int(n - i))), int(n - i));
}

}  // namespace


void activation16_avx512(const ActivationArgs& a) {
    const float* x = a.src;
    float* y = a.dst;
    const int64_t n = a.count;
    const __m512 zero = V::zero();
    const __m512 one = V::set1(1.f);
    const __m512 half = V::set1(0.5f);
    const __m512 slope = V::set1(0.2f);
    auto hard_sigmoid = [&](__m512 v) { return V::max(V::min(V::madd(half, v, slope), one), zero); };
    switch (a.kind) {
        case 1:
            run(x, y, n, [&](__m512 v) { return V::max(v, zero); });
            break;
        case 2: {
            const __m512 hi = V::set1(a.clip_max);
            run(x, y, n, [&](__m512 v) { return V::max(V::min(v, hi), zero); });
            break;
        }
        case 6: {
            const __m512 alpha = V::set1(a.alpha);
            run(x, y, n, [&](__m512 v) { return V::madd(V::max(v, zero), alpha, V::min(v, zero)); });
            break;
        }
        case 8:
            run(x, y, n, hard_sigmoid);
            break;
        case 9:
            run(x, y, n, [&](__m512 v) { return V::mul(v, hard_sigmoid(v)); });
            break;
        default:
            break;
    }
}

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
