// Portable-SIMD level of Softmax: forward chooses among the vector kernels
// (4-lane SSE, 8-lane AVX2 + FMA) and the reference computation.
#pragma once

#include "libTavroAI/core/softmax.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

class Softmax : public core::Softmax {
public:
    Softmax(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
        : core::Softmax(record, activations, weights) {}

    bool forward(core::RunEnv* env) override;
};

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
