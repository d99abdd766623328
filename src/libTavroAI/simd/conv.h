// Portable-SIMD level of Conv: forward picks the first matching row of the
// SSE or the AVX2 + FMA selection table (simd/conv.cpp). Every kernel member
// runs the shared prologue and hands plain operands to a kernel body compiled
// for its instruction set (simd/conv_<family>_<isa>.cpp).
#pragma once

#include "libTavroAI/core/conv.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

class Conv : public core::Conv {
public:
    Conv(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
        : core::Conv(record, activations, weights) {}

    bool forward(core::RunEnv* env) override;

    // Name of the kernel forward would run in `env` on this processor (the
    // effective CPU record), without running it.
    const char* selected_kernel(const core::RunEnv* env) const;

    // Kernels (each returns true on success; names as in last_kernel).
    bool pointwise4_sse();
    bool pointwise8_sse();
    bool pointwise8_avx2();
    bool pointwise16_avx2();
    bool direct4_sse();
    bool direct8_sse();
    bool direct8_avx2();
    bool direct16_avx2();
    bool dilated4_sse();
    bool dilated8_sse();
    bool dilated8_avx2();
    bool dilated16_avx2();
    bool single_output_sse();
    bool single_output_avx2();
    bool first_layer3x3_s2_sse();
    bool first_layer3x3_s2_c1_sse();
    bool first_layer3x3_s2_avx2();
    bool first_layer3x3_s2_c1_avx2();

    // The AVX2 + FMA table applies (not fp16, and the processor has both).
    static bool use_avx2_table(const core::RunEnv* env);
};

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
