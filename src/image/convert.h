// Colour conversions of 8-bit images in caller memory (BT.601 limited range,
// fixed point; see convert_row.h for the arithmetic).
//
// Every routine takes the planes and strides it reads and writes, the width
// and height of the full-resolution image and returns 0 on success or -1 when
// a plane pointer it needs is null or the width or height is not positive;
// nothing is written then. Chroma planes of I420, NV12 and NV21 images are
// (width + 1) / 2 x (height + 1) / 2. Strides are in bytes and may exceed the
// row size. Row functions are chosen once per call: the vector row on the
// largest multiple of its block, the portable row on the rest.
#pragma once

#include <cstdint>

namespace TAVRO_IMAGE {

// Codes 16..21 (I420_TO_BGR ... I420_TO_ARGB); -1 for any other code and for a
// destination stride below the row (width x 3 or 4 bytes), where rows would overlap.
int32_t i420_to_packed(const uint8_t* src_y, int32_t stride_y, const uint8_t* src_u, int32_t stride_u,
                       const uint8_t* src_v, int32_t stride_v, uint8_t* dst, int32_t dst_stride,
                       int32_t width, int32_t height, int32_t code);

// Codes 10..15 (RGB_TO_I420 ... ABGR_TO_I420); -1 for any other code.
int32_t packed_to_i420(const uint8_t* src, int32_t src_stride, uint8_t* dst_y, int32_t stride_y,
                       uint8_t* dst_u, int32_t stride_u, uint8_t* dst_v, int32_t stride_v,
                       int32_t width, int32_t height, int32_t code);

// Codes 6..9 (BGR_TO_GRAY ... RGBA_TO_GRAY); -1 for any other code.
int32_t packed_to_gray(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                       int32_t width, int32_t height, int32_t code);

// Codes 0..2 (BGR_TO_BGRA, BGRA_TO_BGR, RGB_TO_BGRA); -1 for any other code.
int32_t reorder_packed(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                       int32_t width, int32_t height, int32_t code);

// I420 to NV12 (U,V pairs) or NV21 (V,U pairs).
int32_t i420_to_semiplanar(const uint8_t* src_y, int32_t stride_y, const uint8_t* src_u,
                           int32_t stride_u, const uint8_t* src_v, int32_t stride_v, uint8_t* dst_y,
                           int32_t dst_stride_y, uint8_t* dst_uv, int32_t dst_stride_uv,
                           int32_t width, int32_t height, bool vu_order);

// NV12 (U,V pairs) or NV21 (V,U pairs) to I420.
int32_t semiplanar_to_i420(const uint8_t* src_y, int32_t stride_y, const uint8_t* src_uv,
                           int32_t stride_uv, uint8_t* dst_y, int32_t dst_stride_y, uint8_t* dst_u,
                           int32_t dst_stride_u, uint8_t* dst_v, int32_t dst_stride_v,
                           int32_t width, int32_t height, bool vu_order);

// Copies a plane of width x height bytes (one block when both strides equal
// the width; nothing when source and destination are the same rows).
void copy_plane(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                int32_t width, int32_t height);

}  // namespace TAVRO_IMAGE
