// x86 level of Gemm ("MatMul"): a float row vector times a matrix goes to the
// packed AVX-512 or AVX + FMA kernel when it qualifies; a quantised layer (8-bit input,
// weights and output, 32-bit bias) goes to the integer kernels; everything
// else to the simd level.
#pragma once

#include "libTavroAI/simd/gemm.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

class Gemm : public simd::Gemm {
public:
    Gemm(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
        : simd::Gemm(record, activations, weights) {}
    bool packed = false;  // weights repacked for the hand-tuned or integer kernels
    // The repacked weights, 64-byte aligned: floats, or bytes when quantised.
    // They are the weight tensor's buffer from then on (its own, or shared
    // with other nets, libTavroAI/weight_cache.h).
    void* packed_weights = nullptr;
    int32_t quant_multiplier = 1;    // Q31 requantisation multiplier
    int32_t quant_shift = 0;         // power-of-two exponent of the requantisation

    bool forward(core::RunEnv* env) override;

    // Name of the kernel forward would run in `env`, without running it: the
    // packed or integer kernel, "qgemm_refused", or for a layer handed to the
    // simd level the kernel that level selects.
    const char* selected_kernel(const core::RunEnv* env) const;

    // Kernels.
    bool gemm_packed4x16_avx512();   // float, 16-lane, any number of outputs
    bool gemm_packed4x16_avx_fma();  // float, four outputs per step, 16 inputs per block
    bool qgemm_x32_avx2();           // quantised, 32-byte blocks
    bool qgemm_x16_sse41();          // quantised, 16-byte blocks
    bool qgemm_refused();            // a quantised shape no kernel serves: false

private:
    bool pack_float_weights(int32_t k, int32_t n);
    bool pack_int8_weights(int32_t k, int32_t n, int32_t block);
    bool run_int8(int32_t block);
    bool run_packed_float(void (*kernel)(const float*, const float*, const float*, int32_t, int32_t, float*));
};

// Requantisation of a 32-bit sum: a saturating rounding doubling high
// multiply by `multiplier` (Q31), a rounding shift by `shift` (left when
// positive, right when negative), clamped to [-127, 127].
int8_t requantize(int32_t x, int32_t multiplier, int32_t shift);

// The multiplier and shift of a real scale: real = m * 2^e with
// 0.5 <= |m| < 1, multiplier = round(m * 2^31) with halves away from zero
// (2^31 becomes 2^30 with e + 1); a zero scale gives 0 and 0.
void quantize_multiplier(float real, int32_t* multiplier, int32_t* shift);

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
