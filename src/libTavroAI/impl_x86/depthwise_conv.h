// x86 level of DepthwiseConv: the hand-scheduled 3 x 3 kernels for channel
// counts that are a multiple of 16 (AVX + FMA, no AVX2 needed) are tried
// first; every other layer takes the simd selection.
#pragma once

#include "libTavroAI/simd/depthwise_conv.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

class DepthwiseConv : public simd::DepthwiseConv {
public:
    DepthwiseConv(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
        : simd::DepthwiseConv(record, activations, weights) {}

    bool forward(core::RunEnv* env) override;

    // Name of the kernel forward would run in `env`, without running it.
    const char* selected_kernel(const core::RunEnv* env) const;

    // 16 channels x 4 output columns per interior step (any stride).
    bool depthwise3x3_4col_avx_fma();
    // 16 channels x 5 output columns per interior step (stride 1, out.w >= 56).
    bool depthwise3x3_5col_avx_fma();
    // AVX-512: 16 channels x 8 output columns per interior step, the last
    // block masked, stride_w 1 or 2; every channel count but 16 k + 8.
    bool depthwise3x3_avx512();
    // The simd selection.
};

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
