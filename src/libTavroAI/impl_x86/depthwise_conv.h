// x86 level of DepthwiseConv: hand-tuned kernels tried first, then the simd forward.
#pragma once

#include "libTavroAI/simd/depthwise_conv.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

class DepthwiseConv : public simd::DepthwiseConv {
public:
    DepthwiseConv(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
        : simd::DepthwiseConv(record, activations, weights) {}

    bool forward(core::RunEnv* env) override;
};

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
