// x86 level of Conv: hand-tuned kernels tried first, then the simd forward.
#pragma once

#include "libTavroAI/simd/conv.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

class Conv : public simd::Conv {
public:
    Conv(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
        : simd::Conv(record, activations, weights) {}

    bool forward(core::RunEnv* env) override;
};

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
