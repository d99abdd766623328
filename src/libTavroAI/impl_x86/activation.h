// x86 level of Activation: hand-tuned kernels tried first, then the simd forward.
#pragma once

#include "libTavroAI/simd/activation.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

class Activation : public simd::Activation {
public:
    Activation(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
        : simd::Activation(record, activations, weights) {}

    bool forward(core::RunEnv* env) override;
};

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
