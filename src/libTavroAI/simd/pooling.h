// Portable-SIMD level of Pooling: forward chooses among the vector kernels
// (4-lane SSE, 8-lane AVX2 + FMA) and the reference computation.
#pragma once

#include "libTavroAI/core/pooling.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

class Pooling : public core::Pooling {
public:
    Pooling(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
        : core::Pooling(record, activations, weights) {}

    bool forward(core::RunEnv* env) override;
};

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
