// x86 level of Concat: three inputs of 8, 2 and 2 channels take the 8-2-2
// kernel; everything else the simd forward.
#pragma once

#include "libTavroAI/simd/concat.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

class Concat : public simd::Concat {
public:
    Concat(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
        : simd::Concat(record, activations, weights) {}

    bool forward(core::RunEnv* env) override;

    // Name of the kernel forward would run in `env`, without running it.
    const char* selected_kernel(const core::RunEnv* env) const;

    bool concat_8_2_2_sse();
};

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
