// Element conversions: half <-> float (F16C vector path + exact scalar path,
// chosen per call from cpu_info()) and 8-bit pixels to normalised floats.
#pragma once

#include <cstdint>

namespace TAVRO_ZOVUVIDE {

float half_to_float_value(uint16_t h);
void half_to_float_array(const uint16_t* src, float* dst, uint64_t count);
// Truncating scalar rule; finite values above 65504 become infinity.
uint16_t float_to_half_value(float x);
void float_to_half_array(const float* src, uint16_t* dst, uint64_t count);
// dst[i] = (float(src[i]) - mean) * scale.
void normalize_u8(const uint8_t* src, float* dst, uint64_t count, float mean, float scale);

}  // namespace TAVRO_ZOVUVIDE
