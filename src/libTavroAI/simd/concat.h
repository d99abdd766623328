// Portable-SIMD level of Concat: forward takes the first matching row of its
// selection table (simd/concat.cpp): the same copy in blocks of 8 floats (AVX,
// not fp16) or 4 floats, with identical results.
#pragma once

#include "libTavroAI/core/concat.h"

namespace TAVRO_ZOVUVIDE {
struct ConcatArgs;
namespace simd {

class Concat : public core::Concat {
public:
    Concat(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
        : core::Concat(record, activations, weights) {}

    bool forward(core::RunEnv* env) override;

    // Name of the kernel forward would run in `env`, without running it.
    const char* selected_kernel(const core::RunEnv* env) const;

    bool concat_copy4_sse();
    bool concat_copy8_avx();

    // The 8-float copy applies (not fp16, and the processor has AVX).
    static bool use_avx_table(const core::RunEnv* env);

protected:
    bool run_body(void (*body)(const ConcatArgs&));
};

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
