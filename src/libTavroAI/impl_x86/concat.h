// x86 level of Concat: hand-tuned kernels tried first, then the simd forward.
#pragma once

#include "libTavroAI/simd/concat.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

class Concat : public simd::Concat {
public:
    Concat(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
        : simd::Concat(record, activations, weights) {}

    bool forward(core::RunEnv* env) override;
};

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
