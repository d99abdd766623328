// One-element forms of the activation kinds, shared by the kernel bodies'
// remainders (and equal, operation for operation, to the reference). Include
// only from *_<isa>.cpp files: every function is static.
#pragma once

#include <cmath>
#include <cstring>

#include "libTavroAI/core/kernel_geometry.h"
#include "libTavroAI/simd/activation_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

// Clamp of the hard functions: min with 1, then max with 0.
static inline float act_hard_clamp(float t) {
    if (!(t < 1.f)) return 1.f;
    if (!(t > 0.f)) return 0.f;
    return t;
}
static inline float act_hard_sigmoid(float x) {
    float t = x * 0.2f;  // 0x3E4CCCCD, then + 0.5 as a second rounding
    t = t + 0.5f;
    return act_hard_clamp(t);
}
static inline float act_sigmoid_exact(float x) { return 1.0f / (expf(-x) + 1.0f); }
static inline float act_swish_exact(float x) { return x / (expf(-x) + 1.0f); }

// Elements [from, count) one at a time with the exact formulas. Kinds 3
// (PReLU, walking pixels) and the identity copy are handled whole here.
static inline void activation_scalar(const ActivationArgs& a, int64_t from) {
    const float* x = a.src;
    float* y = a.dst;
    switch (a.kind) {
        case 1:
            for (int64_t i = from; i < a.count; ++i) y[i] = core::rectify(x[i]);
            break;
        case 2:
            for (int64_t i = from; i < a.count; ++i) y[i] = core::clip_below_then_rectify(x[i], a.clip_max);
            break;
        case 3:
            if (a.slopes == nullptr) return;
            for (int64_t p = 0; p < a.pixels; ++p)
                for (int32_t j = 0; j < a.channels; ++j) {
                    const float v = x[p * a.channels + j];
                    y[p * a.channels + j] = v < 0.f ? v * a.slopes[j] : v;
                }
            break;
        case 4:
            for (int64_t i = from; i < a.count; ++i) y[i] = tanhf(x[i]);
            break;
        case 5:
            for (int64_t i = from; i < a.count; ++i) y[i] = act_sigmoid_exact(x[i]);
            break;
        case 6:
            for (int64_t i = from; i < a.count; ++i) y[i] = core::leaky_rectify(x[i], a.alpha);
            break;
        case 7:
            for (int64_t i = from; i < a.count; ++i) y[i] = act_swish_exact(x[i]);
            break;
        case 8:
            for (int64_t i = from; i < a.count; ++i) y[i] = act_hard_sigmoid(x[i]);
            break;
        case 9:
            for (int64_t i = from; i < a.count; ++i) y[i] = x[i] * act_hard_sigmoid(x[i]);
            break;
        default:
            if (y != x && a.count > 0) std::memcpy(y, x, size_t(a.count) * sizeof(float));
            break;
    }
}

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
