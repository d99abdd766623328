// The Activation vector body as a template over one vector type V (vec_x86.h)
// and its sigmoid approximation, for simd/activation_<isa>.cpp only:
// everything here has internal linkage.
//
// ReLU and the hard functions in blocks of four vectors (the hard functions
// as madd(0.5, x, 0.2), fused or not as V is), clipped and leaky ReLU in
// single vectors (leaky as madd(max(x, 0), min(x, 0), alpha)), sigmoid and
// swish in single vectors with the approximation, PReLU and tanh one element
// at a time. The elements after the last block use the one-element forms (two
// roundings for the hard functions). Each block is loaded whole before it is
// stored, so the output may be the input.
#pragma once

#include <cstdint>

#include "libTavroAI/simd/activation_kernels.h"
#include "libTavroAI/simd/activation_scalar.h"
#include "libTavroAI/simd/vec_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {
namespace {

// f over every whole block of R vectors; returns the first element not done.
// The block is loaded whole, then each register is stored as soon as f is
// done with it: finishing every register before the first store gave a
// longer SSE loop that ran 15 % slower at some code placements.
template <class V, int R, class F>
int64_t over_blocks(const float* x, float* y, int64_t n, F f) {
    using Blk = Block<V, R>;
    int64_t i = 0;
    for (; i + Blk::kLanes <= n; i += Blk::kLanes) {
        const Blk b = Blk::load(x + i);
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) V::store(y + i + r * V::kLanes, f(b.r[r]));
    }
    return i;
}

template <class V, typename V::type (*Sigmoid)(typename V::type)>
void activation_body(const ActivationArgs& a) {
    using T = typename V::type;
    const float* x = a.src;
    float* y = a.dst;
    const int64_t n = a.count;
    const T zero = V::zero();
    const T one = V::set1(1.f);
    const T half = V::set1(0.5f);
    const T slope = V::set1(0.2f);
    auto hard_sigmoid = [&](T v) { return V::max(V::min(V::madd(half, v, slope), one), zero); };
    int64_t done = 0;
    switch (a.kind) {
        case 1:
            done = over_blocks<V, 4>(x, y, n, [&](T v) { return V::max(v, zero); });
            break;
        case 8:
            done = over_blocks<V, 4>(x, y, n, hard_sigmoid);
            break;
        case 9:
            done = over_blocks<V, 4>(x, y, n, [&](T v) { return V::mul(v, hard_sigmoid(v)); });
            break;
        case 2: {
            const T hi = V::set1(a.clip_max);
            done = over_blocks<V, 1>(x, y, n, [&](T v) { return V::max(V::min(v, hi), zero); });
            break;
        }
        case 6: {
            const T alpha = V::set1(a.alpha);
            done = over_blocks<V, 1>(x, y, n, [&](T v) { return V::madd(V::max(v, zero), V::min(v, zero), alpha); });
            break;
        }
        case 5:
            done = over_blocks<V, 1>(x, y, n, [](T v) { return Sigmoid(v); });
            break;
        case 7:
            done = over_blocks<V, 1>(x, y, n, [](T v) { return V::mul(Sigmoid(v), v); });
            break;
        default:
            break;  // PReLU, tanh and the copy: one element at a time
    }
    activation_scalar(a, done);
}

}  // namespace
}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
