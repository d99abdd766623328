// Kernel bodies of BinaryOp (simd/binary_op_<isa>.cpp), reached from the
// kernel members through plain operands.
#pragma once

#include <cstdint>

#include "libTavroAI/core/kernel_prologue.h"

namespace TAVRO_ZOVUVIDE {

struct BinaryOpArgs {
    bool add = true;         // else multiply
    FusedActivation act;     // additions only
    bool relu_after = false;  // same-shape additions only
    const float* a = nullptr;
    const float* b = nullptr;
    float* out = nullptr;  // may equal a
    int64_t count = 0;     // same shape: A's element count
    // Spatial and channel broadcast: output pixels and channels, and which
    // operand is the broadcast one.
    int64_t pixels = 0;
    int32_t channels = 0;
    bool a_is_small = false;
    // General broadcast: extents (height, width, channels).
    int32_t a_h = 0, a_w = 0, a_c = 0;
    int32_t b_h = 0, b_w = 0, b_c = 0;
    int32_t o_h = 0, o_w = 0, o_c = 0;
};

namespace simd {
void binary_same_shape4_sse(const BinaryOpArgs& p);
void binary_spatial4_sse(const BinaryOpArgs& p);
void binary_channel4_sse(const BinaryOpArgs& p);
void binary_same_shape8_avx2(const BinaryOpArgs& p);
void binary_spatial8_avx2(const BinaryOpArgs& p);
void binary_channel8_avx2(const BinaryOpArgs& p);
// 16 lanes (AVX-512), any channel count; same shape with a masked tail.
void binary_same_shape16_avx512(const BinaryOpArgs& p);
void binary_spatial16_avx512(const BinaryOpArgs& p);
void binary_channel16_avx512(const BinaryOpArgs& p);
// One element at a time in both families.
void binary_general_scalar(const BinaryOpArgs& p);
}  // namespace simd

}  // namespace TAVRO_ZOVUVIDE
