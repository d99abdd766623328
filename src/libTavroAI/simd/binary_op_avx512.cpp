// 16-lane BinaryOp kernels (AVX-512): same shape flat in steps of four
// vectors, then one, then the last 1 to 15 elements under a lane mask;
// spatial and channel broadcast through the shared bodies, 16 channels per
// pixel and step. Any channel count.
#include <immintrin.h>

#include "libTavroAI/simd/binary_op_body_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

namespace {

// The 16-lane operations the shared bodies use (until the vocabulary's
// 16-lane type is there). max and min are written with a full zero-masking
// mask (the same instructions): the unmasked intrinsics' undefined
// pass-through trips -Wuninitialized in g++ 12.
struct Lanes16 : VecOps<Lanes16> {
    using type = __m512;
    static constexpr int kLanes = 16;
    static type load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, type v) { _mm512_storeu_ps(p, v); }
    static type add(type a, type b) { return _mm512_add_ps(a, b); }
    static type mul(type a, type b) { return _mm512_mul_ps(a, b); }
    static type max(type a, type b) { return _mm512_maskz_max_ps(__mmask16(0xFFFF), a, b); }
    static type min(type a, type b) { return _mm512_maskz_min_ps(__mmask16(0xFFFF), a, b); }
    static type madd(type acc, type a, type b) { return _mm512_fmadd_ps(a, b, acc); }
    static type set1(float x) { return _mm512_set1_ps(x); }
    static type zero() { return _mm512_setzero_ps(); }
};

template <bool ADD, bool RELU>
inline __m512 one(const BinaryOpArgs& p, __m512 a, __m512 b) {
    if constexpr (!ADD) return _mm512_mul_ps(a, b);
    __m512 v = Lanes16::activate(_mm512_add_ps(a, b), p.act);
    if constexpr (RELU) v = Lanes16::max(v, _mm512_setzero_ps());
    return v;
}

template <bool ADD, bool RELU>
void same_shape16(const BinaryOpArgs& p) {
    const float* a = p.a;
    const float* b = p.b;
    float* out = p.out;
    const int64_t n = p.count;
    int64_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m512 a0 = _mm512_loadu_ps(a + i), a1 = _mm512_loadu_ps(a + i + 16);
        const __m512 a2 = _mm512_loadu_ps(a + i + 32), a3 = _mm512_loadu_ps(a + i + 48);
        _mm512_storeu_ps(out + i, one<ADD, RELU>(p, a0, _mm512_loadu_ps(b + i)));
        _mm512_storeu_ps(out + i + 16, one<ADD, RELU>(p, a1, _mm512_loadu_ps(b + i + 16)));
        _mm512_storeu_ps(out + i + 32, one<ADD, RELU>(p, a2, _mm512_loadu_ps(b + i + 32)));
        _mm512_storeu_ps(out + i + 48, one<ADD, RELU>(p, a3, _mm512_loadu_ps(b + i + 48)));
    }
    for (; i + 16 <= n; i += 16)
        _mm512_storeu_ps(out + i, one<ADD, RELU>(p, _mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i)));
    if (i < n) {
        const __mmask16 m = __mmask16((1u << (n - i)) - 1u);
        _mm512_mask_storeu_ps(out + i, m,
                              one<ADD, RELU>(p, _mm512_maskz_loadu_ps(m, a + i), _mm512_maskz_loadu_ps(m, b + i)));
    }
}

}  // namespace

void binary_same_shape16_avx512(const BinaryOpArgs& p) {
    if (!p.add)
        same_shape16<false, false>(p);
    else if (p.relu_after)
        same_shape16<true, true>(p);
    else
        same_shape16<true, false>(p);
}
void binary_spatial16_avx512(const BinaryOpArgs& p) { broadcast<Lanes16, false>(p); }
void binary_channel16_avx512(const BinaryOpArgs& p) { broadcast<Lanes16, true>(p); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
