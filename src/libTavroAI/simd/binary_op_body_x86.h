// The BinaryOp vector bodies as templates over one vector type V (see
// vec_x86.h). Include only from
// simd/binary_op_<isa>.cpp: everything here has internal linkage.
//
// Additions apply the fused activation to every sum (and, same shape only,
// relu_after); multiplications never fuse. Each element of A is read before
// the output element at its index is written, so the output may be A.
#pragma once

#include "libTavroAI/simd/binary_op_kernels.h"
#include "libTavroAI/simd/vec_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {
namespace {

inline float combine1(const BinaryOpArgs& p, float a, float b) {
    return p.add ? core::apply_fused_activation(p.act, a + b) : a * b;
}

template <class V>
inline typename V::type combine(const BinaryOpArgs& p, typename V::type a, typename V::type b) {
    return p.add ? V::activate(V::add(a, b), p.act) : V::mul(a, b);
}

// Flat over A's elements in blocks of `kBlock` floats, then one at a time.
template <class V, int kBlock>
void same_shape(const BinaryOpArgs& p) {
    const bool relu = p.add && p.relu_after;
    const typename V::type zero = V::zero();
    int64_t i = 0;
    for (; i + kBlock <= p.count; i += kBlock) {
        for (int j = 0; j < kBlock; j += V::kLanes) {
            typename V::type v = combine<V>(p, V::load(p.a + i + j), V::load(p.b + i + j));
            if (relu) v = V::max(v, zero);
            V::store(p.out + i + j, v);
        }
    }
    for (; i < p.count; ++i) {
        float v = combine1(p, p.a[i], p.b[i]);
        if (relu) v = v > 0.f ? v : 0.f;
        p.out[i] = v;
    }
}

// The broadcast operand's channel vector (spatial) or its one value per
// pixel (channel) against every pixel of the other operand.
template <class V, bool per_pixel>
void broadcast(const BinaryOpArgs& p) {
    const float* s = p.a_is_small ? p.a : p.b;
    const float* l = p.a_is_small ? p.b : p.a;
    const int32_t c = p.channels;
    for (int64_t px = 0; px < p.pixels; ++px) {
        const float* lp = l + px * c;
        float* op = p.out + px * c;
        const typename V::type sv = V::set1(per_pixel ? s[px] : 0.f);
        int32_t k = 0;
        for (; k + V::kLanes <= c; k += V::kLanes)
            V::store(op + k, combine<V>(p, V::load(lp + k), per_pixel ? sv : V::load(s + k)));
        for (; k < c; ++k) op[k] = combine1(p, lp[k], per_pixel ? s[px] : s[k]);
    }
}

}  // namespace
}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
