// x86 level of Conv: forward offers the layer to the hand-tuned kernels first
// (their selection table is in impl_x86/conv.cpp) and falls back to the simd
// forward when none of them takes it.
#pragma once

#include "libTavroAI/simd/conv.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

class Conv : public simd::Conv {
public:
    Conv(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
        : simd::Conv(record, activations, weights) {}

    bool forward(core::RunEnv* env) override;

    // Name of the hand-tuned kernel that would run on this processor, or
    // null when the layer goes to the simd selection.
    const char* fast_path_kernel() const;

    // Name of the kernel forward would run in `env`: the hand-tuned one, or
    // the simd selection's.
    const char* selected_kernel(const core::RunEnv* env) const;

    // Hand-tuned kernels (each returns true on success; names as in
    // last_kernel).
    bool fast1x1_avx512();
    bool fast1x1_b16();
    bool fast1x1_b24();
    bool fast1x1_b32();
    bool fast3x3_s1_b16();
    bool fast3x3_s1_b24();
    bool fast3x3_s1_b4();
    bool fast3x3_s2_b16();
    bool fast3x3_s2_d2_b4();
    bool fast3x3_any_b16();
    bool fast3x3_any_b4();
    bool fast3x3_s2_first();
    bool fast3x3_s2_first_avx512();  // 16 channels x 16 columns, AVX-512
    bool fast3x3_out1_in3();
    bool fast3x3_out3_in4();
};

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
