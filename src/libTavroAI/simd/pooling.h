// Portable-SIMD level of Pooling: forward takes the first matching row of the
// SSE or the AVX selection table (simd/pooling.cpp) for its mode (global
// average, average, maximum); each kernel member hands plain operands to a
// body in simd/pooling_<isa>.cpp.
#pragma once

#include "libTavroAI/core/pooling.h"

namespace TAVRO_ZOVUVIDE {
struct PoolingArgs;
namespace simd {

class Pooling : public core::Pooling {
public:
    Pooling(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
        : core::Pooling(record, activations, weights) {}

    bool forward(core::RunEnv* env) override;

    // Name of the kernel forward would run in `env`, without running it.
    const char* selected_kernel(const core::RunEnv* env) const;

    bool pool_global_avg4_shifted_sse();
    bool pool_global_avg8_sse();
    bool pool_global_avg8_shifted_avx();
    bool pool_global_avg16_avx();
    bool pool_global_avg16_avx512();
    bool pool_avg4_sse();
    bool pool_avg8_sse();
    bool pool_avg8_avx();
    bool pool_avg16_avx();
    bool pool_max4_sse();
    bool pool_max8_sse();
    bool pool_max8_avx();
    bool pool_max16_avx();
    bool pool_max3x3_s2_4_sse();
    bool pool_max3x3_s2_8_sse();
    bool pool_max3x3_s2_8_avx();
    bool pool_max3x3_s2_16_avx();

    // The AVX table applies (not fp16, and the processor has AVX).
    static bool use_avx_table(const core::RunEnv* env);

private:
    bool run_body(void (*body)(const PoolingArgs&));
};

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
