// Portable-SIMD level of DepthwiseConv: forward picks the first matching row
// of the SSE or the AVX2 + FMA selection table (simd/depthwise_conv.cpp).
// Kernel members run the shared prologue and hand plain operands to kernel
// bodies compiled for their instruction set
// (simd/depthwise_conv_<variant>_<isa>.cpp).
#pragma once

#include "libTavroAI/core/depthwise_conv.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

class DepthwiseConv : public core::DepthwiseConv {
public:
    DepthwiseConv(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
        : core::DepthwiseConv(record, activations, weights) {}

    bool forward(core::RunEnv* env) override;

    // Name of the kernel forward would run in `env`, without running it.
    const char* selected_kernel(const core::RunEnv* env) const;

    // Depthwise (group == out.c), 3 x 3 stride 1.
    bool depthwise3x3_s1_x4_sse();
    bool depthwise3x3_s1_x8_sse();
    bool depthwise3x3_s1_x8_avx2();
    bool depthwise3x3_s1_x16_avx2();
    // Depthwise, any other window.
    bool depthwise_x4_sse();
    bool depthwise_x8_sse();
    bool depthwise_x8_avx2();
    bool depthwise_x16_avx2();
    // Grouped (group != out.c), blocks of the per-group output channels.
    bool grouped_x4_sse();
    bool grouped_x8_sse();
    bool grouped_x8_avx2();
    bool grouped_x16_avx2();
    // A grouped layer whose multiplier is not a multiple of 4: no kernel.
    bool grouped_refused();
};

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
