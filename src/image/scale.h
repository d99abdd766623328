// Scaling of 8-bit planes, I420 images and packed 3- or 4-byte pixels into
// caller memory, with three filter modes (FilterMode in image_desc.h):
// 0 point sampling, 1 horizontal interpolation only, 2 bilinear.
//
// Source positions are 16.16 fixed point, computed in 64-bit arithmetic so
// that no accepted size overflows. Every tap of every column filter lies in
// the source row. Scratch rows are allocated per call and freed before
// returning; nothing is kept between calls.
#pragma once

#include <cstdint>

namespace TAVRO_IMAGE {

// Starting positions (x, y) and steps (dx, dy), 16.16 fixed point, for
// scaling sw x sh to dw x dh with `filter`:
//   bilinear, dw <= sw: dx = (sw << 16) / dw, x = (dx >> 1) - 32768;
//   bilinear, dw > sw:  dx = ((sw << 16) - 65537) / (dw - 1), x = 0;
//   other filters:      dx = (sw << 16) / dw, x = dx >> 1;
// and the same vertically. Divisions truncate toward zero. Sizes must be
// positive.
struct ScaleSteps {
    int64_t x, y, dx, dy;
};
ScaleSteps scale_slope(int32_t src_width, int32_t src_height, int32_t dst_width,
                       int32_t dst_height, int32_t filter);

// Scales one plane. No checks: the caller guarantees positive sizes, valid
// memory and a filter of 0..2. Returns false only when a scratch row cannot
// be allocated (nothing further is written then).
bool scale_plane(const uint8_t* src, int32_t src_stride, int32_t src_width, int32_t src_height,
                 uint8_t* dst, int32_t dst_stride, int32_t dst_width, int32_t dst_height,
                 int32_t filter);

// Scales the three planes of an I420 image; chroma sizes of source and
// destination are (w + 1) / 2 x (h + 1) / 2. Returns -1 (writing nothing) for
// a null plane, a source size outside 1..32768, a non-positive destination
// size or a filter outside 0..2; 0 otherwise.
int32_t scale_i420(const uint8_t* src_y, int32_t src_stride_y, const uint8_t* src_u,
                   int32_t src_stride_u, const uint8_t* src_v, int32_t src_stride_v,
                   int32_t src_width, int32_t src_height, uint8_t* dst_y, int32_t dst_stride_y,
                   uint8_t* dst_u, int32_t dst_stride_u, uint8_t* dst_v, int32_t dst_stride_v,
                   int32_t dst_width, int32_t dst_height, int32_t filter);

// Scales packed pixels of `bpp` (3 or 4) bytes. Returns -1 (writing nothing)
// for a null pointer, a source size outside 1..32767, a non-positive
// destination size, a filter outside 0..2 or another pixel size; 0 otherwise.
int32_t scale_packed(const uint8_t* src, int32_t src_stride, int32_t src_width, int32_t src_height,
                     uint8_t* dst, int32_t dst_stride, int32_t dst_width, int32_t dst_height,
                     int32_t bpp, int32_t filter);

}  // namespace TAVRO_IMAGE
