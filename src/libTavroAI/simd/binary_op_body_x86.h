// The BinaryOp vector bodies as templates over one vector type V (see
// vec_x86.h). Include only from
// simd/binary_op_<isa>.cpp: everything here has internal linkage.
//
// Additions apply the fused activation to every sum (and, same shape only,
// relu_after); multiplications never fuse. Each element of A is read before
// the output element at its index is written, so the output may be A.
#pragma once

#include <type_traits>

#include "libTavroAI/simd/binary_op_kernels.h"
#include "libTavroAI/simd/vec_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {
namespace {

inline float combine1(const BinaryOpArgs& p, float a, float b) {
    return p.add ? core::apply_fused_activation(p.act, a + b) : a * b;
}

// The element operation fixed at compile time: kMultiply, or the kind of
// the fused activation that follows an addition (0 for none).
constexpr int kMultiply = -2;

template <class V, int Op>
inline typename V::type combine(typename V::type a, typename V::type b, const FusedActivation& act) {
    if constexpr (Op == kMultiply)
        return V::mul(a, b);
    else
        return V::template activate<Op>(V::add(a, b), act);
}

// Calls run(std::integral_constant<int, Op>) with p's operation, so that the
// loops test neither the operation nor the activation kind per vector.
template <class F>
void with_operation(const BinaryOpArgs& p, F&& run) {
    if (!p.add) return run(std::integral_constant<int, kMultiply>());
    switch (p.act.kind) {
        case 1: return run(std::integral_constant<int, 1>());
        case 2: return run(std::integral_constant<int, 2>());
        case 6: return run(std::integral_constant<int, 6>());
        default: return run(std::integral_constant<int, 0>());
    }
}

// One vector of a same-shape operation: combine, then relu_after when Relu.
template <class V, int Op, bool Relu>
inline typename V::type same_shape_value(typename V::type a, typename V::type b, const FusedActivation& act) {
    typename V::type v = combine<V, Op>(a, b, act);
    if constexpr (Relu) v = V::max(v, V::zero());
    return v;
}

// Flat over A's elements in blocks of `kBlock` floats, then one at a time.
// The operands are read into locals: the output's stores may alias the
// argument block as far as the compiler knows.
template <class V, int kBlock, int Op, bool Relu>
void same_shape_run(const BinaryOpArgs& p) {
    const float* a = p.a;
    const float* b = p.b;
    float* out = p.out;
    const int64_t n = p.count;
    const FusedActivation act = p.act;
    int64_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
#pragma GCC unroll 8
        for (int j = 0; j < kBlock; j += V::kLanes)
            V::store(out + i + j, same_shape_value<V, Op, Relu>(V::load(a + i + j), V::load(b + i + j), act));
    }
    for (; i < n; ++i) {
        float v = combine1(p, a[i], b[i]);
        if (Relu) v = v > 0.f ? v : 0.f;
        out[i] = v;
    }
}

// with_operation, and relu_after (additions only) as a second constant:
// run(op, relu).
template <class F>
void with_same_shape_operation(const BinaryOpArgs& p, F&& run) {
    with_operation(p, [&](auto op) {
        if (decltype(op)::value != kMultiply && p.relu_after)
            run(op, std::true_type());
        else
            run(op, std::false_type());
    });
}

template <class V, int kBlock>
void same_shape(const BinaryOpArgs& p) {
    with_same_shape_operation(p, [&](auto op, auto relu) {
        same_shape_run<V, kBlock, decltype(op)::value, decltype(relu)::value>(p);
    });
}

// The broadcast operand's channel vector (spatial) or its one value per
// pixel (channel) against every pixel of the other operand.
template <class V, bool per_pixel, int Op>
void broadcast_run(const BinaryOpArgs& p) {
    const float* s = p.a_is_small ? p.a : p.b;
    const float* l = p.a_is_small ? p.b : p.a;
    float* out = p.out;
    const int32_t c = p.channels;
    const int64_t pixels = p.pixels;
    const FusedActivation act = p.act;
    for (int64_t px = 0; px < pixels; ++px) {
        const float* lp = l + px * c;
        float* op = out + px * c;
        const typename V::type sv = V::set1(per_pixel ? s[px] : 0.f);
        int32_t k = 0;
        for (; k + V::kLanes <= c; k += V::kLanes)
            V::store(op + k, combine<V, Op>(V::load(lp + k), per_pixel ? sv : V::load(s + k), act));
        for (; k < c; ++k) op[k] = combine1(p, lp[k], per_pixel ? s[px] : s[k]);
    }
}

template <class V, bool per_pixel>
void broadcast(const BinaryOpArgs& p) {
    with_operation(p, [&](auto op) { broadcast_run<V, per_pixel, decltype(op)::value>(p); });
}

}  // namespace
}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
