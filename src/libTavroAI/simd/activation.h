// Portable-SIMD level of Activation: forward takes the first matching row of
// its selection table (simd/activation.cpp): the 8-lane AVX2 + FMA kernel or
// the 4-lane SSE kernel, each covering every kind, and above them on AVX-512
// the 16-lane kernel for the rectifiers and the hard functions.
#pragma once

#include "libTavroAI/core/activation.h"

namespace TAVRO_ZOVUVIDE {
struct ActivationArgs;
namespace simd {

class Activation : public core::Activation {
public:
    Activation(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
        : core::Activation(record, activations, weights) {}

    bool forward(core::RunEnv* env) override;

    // Name of the kernel forward would run in `env`, without running it.
    const char* selected_kernel(const core::RunEnv* env) const;

    bool activation4_sse();
    bool activation8_avx2();
    bool activation16_avx512();

    // The AVX2 + FMA table applies (not fp16, and the processor has both).
    static bool use_avx2_table(const core::RunEnv* env);

protected:
    // In place with skip_once set: a producer already applied this
    // activation. Clears the flag and answers true.
    bool consume_skip_once();
    // Runs `body` over this layer's operands; false when a buffer is missing.
    bool run_body(void (*body)(const ActivationArgs&));
};

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
