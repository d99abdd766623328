// Portable-SIMD level of Concat: forward chooses among the vector kernels
// (4-lane SSE, 8-lane AVX2 + FMA) and the reference computation.
#pragma once

#include "libTavroAI/core/concat.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

class Concat : public core::Concat {
public:
    Concat(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
        : core::Concat(record, activations, weights) {}

    bool forward(core::RunEnv* env) override;
};

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
