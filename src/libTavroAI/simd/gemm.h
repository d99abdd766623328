// Portable-SIMD level of Gemm: forward chooses among the vector kernels
// (4-lane SSE, 8-lane AVX2 + FMA) and the reference computation.
#pragma once

#include "libTavroAI/core/gemm.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

class Gemm : public core::Gemm {
public:
    Gemm(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
        : core::Gemm(record, activations, weights) {}

    bool forward(core::RunEnv* env) override;
};

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
