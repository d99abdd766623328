// Portable-SIMD level of BinaryOp: forward takes the first matching row of
// the 4-lane or the 8-lane selection table (simd/binary_op.cpp); each kernel
// member hands plain operands to a body in simd/binary_op_<isa>.cpp.
#pragma once

#include "libTavroAI/core/binary_op.h"

namespace TAVRO_ZOVUVIDE {
struct BinaryOpArgs;
namespace simd {

class BinaryOp : public core::BinaryOp {
public:
    BinaryOp(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
        : core::BinaryOp(record, activations, weights) {}

    bool forward(core::RunEnv* env) override;

    // Name of the kernel forward would run in `env`, without running it.
    const char* selected_kernel(const core::RunEnv* env) const;

    bool binary_same_shape4_sse();
    bool binary_spatial4_sse();
    bool binary_channel4_sse();
    bool binary_same_shape8_avx2();
    bool binary_spatial8_avx2();
    bool binary_channel8_avx2();
    bool binary_same_shape16_avx512();
    bool binary_spatial16_avx512();
    bool binary_channel16_avx512();
    bool binary_general_scalar();

    // The 8-lane table applies: not fp16, AVX2 and FMA, output channels a
    // multiple of 8.
    bool use_avx2_table(const core::RunEnv* env) const;

private:
    bool run_body(void (*body)(const BinaryOpArgs&));
};

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
