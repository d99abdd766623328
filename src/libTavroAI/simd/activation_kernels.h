// Kernel bodies of Activation (simd/activation_<isa>.cpp and the x86
// sigmoid/swish bodies in impl_x86/activation_sigmoid_<isa>.cpp), reached from
// the kernel members through plain operands.
#pragma once

#include <cstdint>

#include "libTavroAI/core/kernel_prologue.h"

namespace TAVRO_ZOVUVIDE {

struct ActivationArgs {
    int32_t kind = 0;
    float clip_max = 0.f;
    float alpha = 0.f;
    const float* src = nullptr;  // count floats, flat
    float* dst = nullptr;        // may equal src
    int64_t count = 0;
    // PReLU only: pixels of `channels` floats and one slope per channel
    // (null: nothing is written).
    const float* slopes = nullptr;
    int64_t pixels = 0;
    int32_t channels = 0;
};

namespace simd {
// Every kind; 4 lanes (SSE) and 8 lanes (AVX2 + FMA).
void activation4_sse(const ActivationArgs& a);
void activation8_avx2(const ActivationArgs& a);
// Kinds 1, 2, 6, 8 and 9 only; 16 lanes (AVX-512), masked last elements.
void activation16_avx512(const ActivationArgs& a);
}  // namespace simd

namespace x86 {
// Kinds 5 (sigmoid) and 7 (swish) only.
void sigmoid_swish_sse(const ActivationArgs& a);
void sigmoid_swish_avx(const ActivationArgs& a);
void sigmoid_swish_avx2(const ActivationArgs& a);
}  // namespace x86

}  // namespace TAVRO_ZOVUVIDE
