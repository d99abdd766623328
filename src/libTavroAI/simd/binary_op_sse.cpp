// 4-lane BinaryOp kernels: same shape in blocks of 16 floats, spatial and
// channel broadcast in blocks of 4 channels per pixel; the rest one element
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

inline __m128 combine(const BinaryOpArgs& p, __m128 a, __m128 b) {
    return p.add ? fused_act4(_mm_add_ps(a, b), p.act) : _mm_mul_ps(a, b);
}

}  // namespace

void binary_same_shape4_sse(const BinaryOpArgs& p) {
    const float* a = p.a;
    const float* b = p.b;
    float* o = p.out;
    const bool relu = p.add && p.relu_after;
    const __m128 zero = _mm_setzero_ps();
    int64_t i = 0;
    for (; i + 16 <= p.count; i += 16) {
        for (int j = 0; j < 16; j += 4) {
            __m128 v = combine(p, _mm_loadu_ps(a + i + j), _mm_loadu_ps(b + i + j));
            if (relu) v = _mm_max_ps(v, zero);
            _mm_storeu_ps(o + i + j, v);
        }
    }
    for (; i < p.count; ++i) {
        float v = combine1(p, a[i], b[i]);
        if (relu) v = v > 0.f ? v : 0.f;
        o[i] = v;
    }
}

void binary_spatial4_sse(const BinaryOpArgs& p) {
    const float* s = p.a_is_small ? p.a : p.b;
    const float* l = p.a_is_small ? p.b : p.a;
    const int32_t c = p.channels;
    for (int64_t px = 0; px < p.pixels; ++px) {
        const float* lp = l + px * c;
        float* op = p.out + px * c;
        int32_t k = 0;
        for (; k + 4 <= c; k += 4) _mm_storeu_ps(op + k, combine(p, _mm_loadu_ps(lp + k), _mm_loadu_ps(s + k)));
        for (; k < c; ++k) op[k] = combine1(p, lp[k], s[k]);
    }
}

void binary_channel4_sse(const BinaryOpArgs& p) {
    const float* s = p.a_is_small ? p.a : p.b;
    const float* l = p.a_is_small ? p.b : p.a;
    const int32_t c = p.channels;
    for (int64_t px = 0; px < p.pixels; ++px) {
        const float* lp = l + px * c;
        float* op = p.out + px * c;
        const __m128 sv = _mm_set1_ps(s[px]);
        int32_t k = 0;
        for (; k + 4 <= c; k += 4) _mm_storeu_ps(op + k, combine(p, _mm_loadu_ps(lp + k), sv));
        for (; k < c; ++k) op[k] = combine1(p, lp[k], s[px]);
    }
}

void binary_general_scalar(const BinaryOpArgs& p) {
    for (int32_t y = 0; y < p.o_h; ++y) {
        const int32_t ya = y < p.a_h ? y : p.a_h - 1, yb = y < p.b_h ? y : p.b_h - 1;
        for (int32_t x = 0; x < p.o_w; ++x) {
            const int32_t xa = x < p.a_w ? x : p.a_w - 1, xb = x < p.b_w ? x : p.b_w - 1;
            for (int32_t c = 0; c < p.o_c; ++c) {
                const int32_t ca = c < p.a_c ? c : p.a_c - 1, cb = c < p.b_c ? c : p.b_c - 1;
                const float va = p.a[(int64_t(ya) * p.a_w + xa) * p.a_c + ca];
                const float vb = p.b[(int64_t(yb) * p.b_w + xb) * p.b_c + cb];
                p.out[(int64_t(y) * p.o_w + x) * p.o_c + c] = combine1(p, va, vb);
            }
        }
    }
}

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
