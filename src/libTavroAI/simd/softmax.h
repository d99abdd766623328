// Portable-SIMD level of Softmax. The computation is scalar on every
// processor (one library expf per element, special forms for two and three
// channels), so the selection table (simd/softmax.cpp) has a single row.
#pragma once

#include "libTavroAI/core/softmax.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

class Softmax : public core::Softmax {
public:
    Softmax(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
        : core::Softmax(record, activations, weights) {}

    bool forward(core::RunEnv* env) override;

    // Name of the kernel forward would run, without running it.
    const char* selected_kernel(const core::RunEnv* env) const;
};

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
