// Portable-SIMD level of Gemm: forward takes the first matching row of the
// SSE or the AVX2 + FMA selection table (simd/gemm.cpp): the dot-product
// routine (rows of a matrix times a vector) or the column routine (a vector
// times a matrix), bodies in simd/gemm_<isa>.cpp.
#pragma once

#include "libTavroAI/core/gemm.h"

namespace TAVRO_ZOVUVIDE {
struct GemmArgs;
namespace simd {

class Gemm : public core::Gemm {
public:
    Gemm(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
        : core::Gemm(record, activations, weights) {}

    bool forward(core::RunEnv* env) override;

    // Name of the kernel forward would run in `env`, without running it
    // ("gemm_refused" for a product that is not a vector).
    const char* selected_kernel(const core::RunEnv* env) const;

    bool gemm_dot_rows_sse();
    bool gemm_dot_rows_avx2();
    bool gemm_column_sse();
    bool gemm_column_avx2();

    // The AVX2 + FMA table applies (not fp16, and the processor has both).
    static bool use_avx2_table(const core::RunEnv* env);

private:
    bool run_body(void (*body)(const GemmArgs&));
};

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
