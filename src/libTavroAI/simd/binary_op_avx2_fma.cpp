// 8-lane BinaryOp kernels: same shape in blocks of 32 floats, spatial and
// channel broadcast in blocks of 8 channels per pixel; the rest one element
// at a time. Additions apply the fused activation to every sum (and, same
// shape only, relu_after); multiplications never fuse. Each element of A is
// read before the output element at its index is written, so the output may
// be A.
#include "libTavroAI/simd/binary_op_kernels.h"
#include "libTavroAI/simd/fused_activation_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

namespace {

inline float combine1(const BinaryOpArgs& p, float a, float b) {
    return p.add ? fused_act1(a + b, p.act) : a * b;
}

inline __m256 combine(const BinaryOpArgs& p, __m256 a, __m256 b) {
    return p.add ? fused_act8(_mm256_add_ps(a, b), p.act) : _mm256_mul_ps(a, b);
}

}  // namespace

void binary_same_shape8_avx2(const BinaryOpArgs& p) {
    const float* a = p.a;
    const float* b = p.b;
    float* o = p.out;
    const bool relu = p.add && p.relu_after;
    const __m256 zero = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 32 <= p.count; i += 32) {
        for (int j = 0; j < 32; j += 8) {
            __m256 v = combine(p, _mm256_loadu_ps(a + i + j), _mm256_loadu_ps(b + i + j));
            if (relu) v = _mm256_max_ps(v, zero);
            _mm256_storeu_ps(o + i + j, v);
        }
    }
    for (; i < p.count; ++i) {
        float v = combine1(p, a[i], b[i]);
        if (relu) v = v > 0.f ? v : 0.f;
        o[i] = v;
    }
}

void binary_spatial8_avx2(const BinaryOpArgs& p) {
    const float* s = p.a_is_small ? p.a : p.b;
    const float* l = p.a_is_small ? p.b : p.a;
    const int32_t c = p.channels;
    for (int64_t px = 0; px < p.pixels; ++px) {
        const float* lp = l + px * c;
        float* op = p.out + px * c;
        int32_t k = 0;
        for (; k + 8 <= c; k += 8) _mm256_storeu_ps(op + k, combine(p, _mm256_loadu_ps(lp + k), _mm256_loadu_ps(s + k)));
        for (; k < c; ++k) op[k] = combine1(p, lp[k], s[k]);
    }
}

void binary_channel8_avx2(const BinaryOpArgs& p) {
    const float* s = p.a_is_small ? p.a : p.b;
    const float* l = p.a_is_small ? p.b : p.a;
    const int32_t c = p.channels;
    for (int64_t px = 0; px < p.pixels; ++px) {
        const float* lp = l + px * c;
        float* op = p.out + px * c;
        const __m256 sv = _mm256_set1_ps(s[px]);
        int32_t k = 0;
        for (; k + 8 <= c; k += 8) _mm256_storeu_ps(op + k, combine(p, _mm256_loadu_ps(lp + k), sv));
        for (; k < c; ++k) op[k] = combine1(p, lp[k], s[px]);
    }
}

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
