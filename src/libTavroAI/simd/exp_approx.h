// Plain entry points to the vector exponential and sigmoid approximations
// (simd/exp_approx_x86.h) over arrays, for callers compiled without
// instruction-set flags (tests, tools). Each function needs the instruction
// set in its name at run time: check cpu_has_*() before calling.
//
// Every element goes through the vector routine, also the last ones: a tail
// shorter than a vector is computed in a zero-padded lane block.
#pragma once

#include <cstddef>

namespace TAVRO_ZOVUVIDE {
namespace simd {

void exp_approx4_array(const float* x, float* y, size_t n);       // SSE2
void exp_approx8_array(const float* x, float* y, size_t n);       // AVX
void exp_approx8_fma_array(const float* x, float* y, size_t n);   // AVX2 + FMA

// rcp(exp_approx(0 - x) + 1) per element, with the same routines.
void sigmoid_approx4_array(const float* x, float* y, size_t n);
void sigmoid_approx8_array(const float* x, float* y, size_t n);
void sigmoid_approx8_fma_array(const float* x, float* y, size_t n);

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
