// Portable-SIMD level of BinaryOp: forward chooses among the vector kernels
// (4-lane SSE, 8-lane AVX2 + FMA) and the reference computation.
#pragma once

#include "libTavroAI/core/binary_op.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

class BinaryOp : public core::BinaryOp {
public:
    BinaryOp(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
        : core::BinaryOp(record, activations, weights) {}

    bool forward(core::RunEnv* env) override;
};

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
