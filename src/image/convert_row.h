// Row functions of the colour conversions.
//
// Every row exists in a portable form (`_c`, convert_row.cpp) and a vector
// form with the same signature (`_sse2` in convert_row_sse2.cpp, `_ssse3` in
// convert_row_ssse3.cpp). The vector forms process a fixed block of pixels
// per step and must only be called with a width that is a multiple of it;
// the plane loops in convert.cpp run them on the largest multiple of the block
// and finish the rest with the portable row. Portable and vector forms give
// identical bytes for every conversion row.
//
// SSSE3 rows are reached only after cpu_has_ssse3(), AVX2 rows (`_avx2`,
// convert_row_avx2_fma.cpp) only after cpu_has_avx2_fma(); SSE2 is the x86-64
// baseline.
#pragma once

#include <cstdint>

namespace TAVRO_IMAGE {

// Fixed-point BT.601 limited-range YUV-to-RGB matrix, 6 fractional bits.
//
//   y1    = (y * 257 * YG) >> 16                       (unsigned)
//   first = clamp((BB + y1 - UB * u) >> 6)
//   green = clamp((BG + y1 - UG * u - VG * v) >> 6)
//   third = clamp((BR + y1 - VR * v) >> 6)
//
// Each coefficient is replicated across a 32-byte vector so that vector rows
// load it directly: chroma coefficients as signed bytes in (u, v) pairs, the
// biases and the gain as 16-bit lanes. The portable row reads lane 0.
struct alignas(32) YuvConstants {
    int8_t uv_to_first[32];   // (UB, 0) pairs
    int8_t uv_to_green[32];   // (UG, VG) pairs
    int8_t uv_to_third[32];   // (0, VR) pairs
    int16_t bias_first[16];   // BB = UB * 128 - 1160
    int16_t bias_green[16];   // BG = (UG + VG) * 128 - 1160
    int16_t bias_third[16];   // BR = VR * 128 - 1160
    int16_t y_gain[16];       // YG = 1.164 * 64 * 65536 / 257 = 18997 (y widened to y * 257)
};

// Standard table: u = U, v = V, first = blue, third = red.
extern const YuvConstants kYuvI601Constants;
// Swapped table for red-first outputs: called with u = V, v = U.
extern const YuvConstants kYvuI601Constants;

// Byte order of a packed YUV-to-RGB output.
enum class PackedOrder : int32_t {
    kColor3,       // first, green, third (3 bytes)
    kColor3Alpha,  // first, green, third, 255
    kAlphaColor3,  // 255, first, green, third
};

// One row of I420 to packed pixels: pixels 2k and 2k + 1 share chroma k.
// Vector block: 8 pixels (SSSE3), 16 pixels (AVX2: 32 per step, then one
// 16-pixel step).
void yuv_to_packed_row_c(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                         int32_t width, const YuvConstants* k, PackedOrder order);
void yuv_to_packed_row_ssse3(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                             int32_t width, const YuvConstants* k, PackedOrder order);
void yuv_to_packed_row_avx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                            int32_t width, const YuvConstants* k, PackedOrder order);
// Two rows sharing one chroma row (rows 2i and 2i + 1), the chroma terms
// worked out once for both: the bytes of two yuv_to_packed_row_avx2 calls.
void yuv_to_packed_2rows_avx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                              uint8_t* dst0, uint8_t* dst1, int32_t width, const YuvConstants* k,
                              PackedOrder order);
// Every row of a plane (`height` rows, the chroma row of row i being i / 2):
// the bytes of yuv_to_packed_2rows_avx2 on each pair of rows and of
// yuv_to_packed_row_avx2 on a last odd row, over the first `width` pixels
// (a multiple of 16).
void yuv_to_packed_plane_avx2(const uint8_t* y, int32_t stride_y, const uint8_t* u, int32_t stride_u,
                              const uint8_t* v, int32_t stride_v, uint8_t* dst, int32_t dst_stride, int32_t width,
                              int32_t height, const YuvConstants* k, PackedOrder order);

// Channel positions of a packed source pixel (byte offsets of B, G, R) and its
// size in bytes (3 or 4).
struct PackedLayout {
    int32_t bpp;
    int32_t b;
    int32_t g;
    int32_t r;
};

// Luma of packed pixels: Y = ((13 B + 65 G + 33 R) >> 7) + 16.
// Vector block: 16 pixels.
void packed_to_y_row_c(const uint8_t* src, uint8_t* dst, int32_t width, PackedLayout layout);
void packed_to_y_row_ssse3(const uint8_t* src, uint8_t* dst, int32_t width, PackedLayout layout);

// Chroma of two rows of packed pixels, one sample per 2 x 2 block, averaged
// vertically then horizontally with (a + b + 1) >> 1; an odd width averages
// the last pixel with itself.
//   U = ((112 B - 74 G - 38 R) >> 8) + 128,  V = ((112 R - 94 G - 18 B) >> 8) + 128.
// Vector block: 16 pixels (8 chroma samples).
void packed_to_uv_row_c(const uint8_t* src0, const uint8_t* src1, uint8_t* dst_u, uint8_t* dst_v,
                        int32_t width, PackedLayout layout);
void packed_to_uv_row_ssse3(const uint8_t* src0, const uint8_t* src1, uint8_t* dst_u,
                            uint8_t* dst_v, int32_t width, PackedLayout layout);

// R G B to gray with its own rounding: Y = (66 R + 129 G + 25 B + 4224) >> 8.
// Portable only.
void rgb_to_gray_row_c(const uint8_t* src, uint8_t* dst, int32_t width);

// Byte reorders. `swap_13` exchanges bytes 0 and 2 of each pixel.
// 3 -> 4 bytes (fourth byte 255) and 4 -> 3 bytes (fourth byte dropped).
// Vector block: 16 pixels.
void packed3_to_packed4_row_c(const uint8_t* src, uint8_t* dst, int32_t width, bool swap_13);
void packed3_to_packed4_row_ssse3(const uint8_t* src, uint8_t* dst, int32_t width, bool swap_13);
void packed4_to_packed3_row_c(const uint8_t* src, uint8_t* dst, int32_t width);
void packed4_to_packed3_row_ssse3(const uint8_t* src, uint8_t* dst, int32_t width);

// Semi-planar chroma: merge two planes into (first, second) pairs and split
// pairs back. Vector block: 16 pairs.
void merge_uv_row_c(const uint8_t* first, const uint8_t* second, uint8_t* dst, int32_t pairs);
void merge_uv_row_sse2(const uint8_t* first, const uint8_t* second, uint8_t* dst, int32_t pairs);
void split_uv_row_c(const uint8_t* src, uint8_t* even, uint8_t* odd, int32_t pairs);
void split_uv_row_sse2(const uint8_t* src, uint8_t* even, uint8_t* odd, int32_t pairs);

}  // namespace TAVRO_IMAGE
