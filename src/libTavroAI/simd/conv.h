// Portable-SIMD level of Conv: forward chooses among the vector kernels
// (4-lane SSE, 8-lane AVX2 + FMA) and the reference computation.
#pragma once

#include "libTavroAI/core/conv.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

class Conv : public core::Conv {
public:
    Conv(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
        : core::Conv(record, activations, weights) {}

    bool forward(core::RunEnv* env) override;
};

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
