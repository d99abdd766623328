// Kernel bodies of Concat (simd/concat_<isa>.cpp, impl_x86/concat_822_sse.cpp),
// reached from the kernel members through plain operands.
#pragma once

#include <cstdint>

#include "libTavroAI/core/kernel_prologue.h"

namespace TAVRO_ZOVUVIDE {

struct ConcatArgs {
    static constexpr int kMaxInputs = 8;
    int32_t count = 0;                        // inputs
    const float* src[kMaxInputs] = {};        // NHWC, channels[i] floats per pixel
    int32_t channels[kMaxInputs] = {};
    float* dst = nullptr;                     // the sum of the channels per pixel
    int64_t pixels = 0;
};

namespace simd {
// Per pixel, each input's channels in input order. Two or three inputs:
// whole blocks of 4 (SSE) or 8 (AVX) floats, then the rest four at a time and
// singly; any other count: one memory copy per input and pixel.
void concat_copy4_sse(const ConcatArgs& a);
void concat_copy8_avx(const ConcatArgs& a);
}  // namespace simd

namespace x86 {
// Three inputs of 8, 2 and 2 channels, two pixels per step.
void concat_8_2_2_sse(const ConcatArgs& a);
}  // namespace x86

}  // namespace TAVRO_ZOVUVIDE
