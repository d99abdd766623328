// x86 level of Gemm: hand-tuned kernels tried first, then the simd forward.
#pragma once

#include "libTavroAI/simd/gemm.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

class Gemm : public simd::Gemm {
public:
    Gemm(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
        : simd::Gemm(record, activations, weights) {}
    ~Gemm() override;

    bool packed = false;              // weights repacked for the hand-tuned kernels
    float* packed_weights = nullptr;  // owned, 64-byte aligned
    int32_t quant_multiplier = 1;     // Q31 requantisation multiplier
    int32_t quant_shift = 0;

    bool forward(core::RunEnv* env) override;
};

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
