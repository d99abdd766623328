// Portable-SIMD level of DepthwiseConv: forward chooses among the vector kernels
// (4-lane SSE, 8-lane AVX2 + FMA) and the reference computation.
#pragma once

#include "libTavroAI/core/depthwise_conv.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

class DepthwiseConv : public core::DepthwiseConv {
public:
    DepthwiseConv(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
        : core::DepthwiseConv(record, activations, weights) {}

    bool forward(core::RunEnv* env) override;
};

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
