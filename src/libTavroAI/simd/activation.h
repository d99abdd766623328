// Portable-SIMD level of Activation: forward chooses among the vector kernels
// (4-lane SSE, 8-lane AVX2 + FMA) and the reference computation.
#pragma once

#include "libTavroAI/core/activation.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

class Activation : public core::Activation {
public:
    Activation(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
        : core::Activation(record, activations, weights) {}

    bool forward(core::RunEnv* env) override;
};

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
