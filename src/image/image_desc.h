// Image descriptor and the two dispatching entry points of the image library.
//
// The library converts and resizes 8-bit images in caller-owned memory; it
// never allocates an output image and keeps no state between calls. All entry
// points return 0 on success and -1 for invalid arguments (nothing is written
// then).
#pragma once

#include <cstdint>

namespace TAVRO_IMAGE {

// Caller-owned description of up to three planes (64 bytes).
struct ImageDesc {
    uint8_t* plane[3];   // I420: Y, U, V; packed: plane 0; NV12/NV21: Y, interleaved chroma
    int32_t width[3];    // pixels per row of each plane
    int32_t height[3];   // rows of each plane
    int32_t stride[3];   // bytes from one row to the next
    int32_t format;      // ImageFormat, as resize() interprets it
};
static_assert(sizeof(ImageDesc) == 64, "ImageDesc is 64 bytes");

// Format type codes as resize() interprets them.
enum ImageFormat : int32_t {
    kFormatPacked4_0 = 0,  // 0..3: 4 bytes per pixel (four channel orders)
    kFormatPacked4_1 = 1,
    kFormatPacked4_2 = 2,
    kFormatPacked4_3 = 3,
    kFormatPacked3_0 = 4,  // 4, 5: 3 bytes per pixel
    kFormatPacked3_1 = 5,
    kFormatI420 = 6,
    kFormatUnhandled7 = 7,
    kFormatUnhandled8 = 8,
    kFormatPlane = 9,      // one 8-bit plane
};

// Colour-conversion codes (channel letters give the byte order in memory).
enum ColorConversion : int32_t {
    BGR_TO_BGRA = 0,
    BGRA_TO_BGR = 1,
    RGB_TO_BGRA = 2,
    BGR_TO_GRAY = 6,
    RGB_TO_GRAY = 7,
    BGRA_TO_GRAY = 8,
    RGBA_TO_GRAY = 9,
    RGB_TO_I420 = 10,
    BGR_TO_I420 = 11,
    RGBA_TO_I420 = 12,
    BGRA_TO_I420 = 13,
    ARGB_TO_I420 = 14,
    ABGR_TO_I420 = 15,
    I420_TO_BGR = 16,
    I420_TO_RGB = 17,
    I420_TO_BGRA = 18,
    I420_TO_RGBA = 19,
    I420_TO_ABGR = 20,
    I420_TO_ARGB = 21,
    I420_TO_NV21 = 22,
    I420_TO_NV12 = 23,
    NV12_TO_I420 = 24,
    NV21_TO_I420 = 25,
};

// The descriptor of an I420 image of width x height: the Y plane at `y`, the
// U and V planes (width + 1) / 2 x (height + 1) / 2 at `u` and `v`, strides
// in bytes; nothing is checked. Sources go through the same non-const
// pointers (the library only reads them).
ImageDesc i420_desc(uint8_t* y, int32_t stride_y, uint8_t* u, int32_t stride_u, uint8_t* v, int32_t stride_v,
                    int32_t width, int32_t height);

// Filter modes of the scalers.
enum FilterMode : int32_t {
    kFilterNone = 0,      // point sampling
    kFilterLinear = 1,    // horizontal interpolation only
    kFilterBilinear = 2,
};

// Runs conversion `code` on width[0] x height[0] pixels (convert.h lists the
// routines). Unknown codes and 3, 4, 5 do nothing and return 0; a null
// descriptor, a null plane the code needs or a non-positive size gives -1.
int32_t convert(const ImageDesc* src, const ImageDesc* dst, int32_t code);

// Resizes by the source's format (packed 4 / packed 3 / I420 / plane) from
// width[0] x height[0] to the destination's width[0] x height[0]; other
// formats do nothing and return 0. A single plane (format 9) is checked like
// an I420 image: -1 for a null plane, a source size outside 1..32768, a
// non-positive destination size or a filter outside 0..2.
int32_t resize(const ImageDesc* src, const ImageDesc* dst, int32_t filter);

// Resizes the region (x, y, w, h) of the source into the destination, as
// resize() would resize a source of w x h starting at column x, row y
// (also when x or y is 0). -1 when the region leaves the source or the resize
// fails; 0 for formats resize() does not handle.
int32_t crop_resize(const ImageDesc* src, const int32_t region[4], const ImageDesc* dst, int32_t filter);

}  // namespace TAVRO_IMAGE
