// x86 level of Activation: sigmoid and swish run the x86 kernels (AVX2 + FMA,
// AVX, SSE, chosen by the processor alone); every other kind defers to the
// simd forward.
#pragma once

#include "libTavroAI/simd/activation.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

class Activation : public simd::Activation {
public:
    Activation(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
        : simd::Activation(record, activations, weights) {}

    bool forward(core::RunEnv* env) override;

    // Name of the kernel forward would run in `env`, without running it.
    const char* selected_kernel(const core::RunEnv* env) const;

    bool sigmoid_swish_avx2();
    bool sigmoid_swish_avx();
    bool sigmoid_swish_sse();
};

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
