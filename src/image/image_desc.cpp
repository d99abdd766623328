// The image library's dispatching entry points: convert by conversion code,
// resize by the source's format, and crop-and-resize.
#include "image/image_desc.h"

#include <algorithm>
#include <cstddef>

#include "image/convert.h"
#include "image/scale.h"

namespace TAVRO_IMAGE {

namespace {

// Plane scaling with the checks of the I420 scaler.
int32_t resize_plane(const uint8_t* src, int32_t src_stride, int32_t sw, int32_t sh, uint8_t* dst,
                     int32_t dst_stride, int32_t dw, int32_t dh, int32_t filter) {
    if (!src || !dst || sw <= 0 || sw > 32768 || sh <= 0 || sh > 32768 || dw <= 0 || dh <= 0 ||
        filter < 0 || filter > 2)
        return -1;
    return scale_plane(src, src_stride, sw, sh, dst, dst_stride, dw, dh, filter) ? 0 : -1;
}

// Scales an I420 view whose chroma planes are cw x ch (a crop's chroma,
// which the plane's edge may cut short of (sw + 1) / 2 x (sh + 1) / 2), with
// the checks of the I420 scaler; nothing is written when they fail.
int32_t resize_i420_view(uint8_t* const plane[3], const int32_t stride[3], int32_t sw, int32_t sh, int32_t cw,
                         int32_t ch, const ImageDesc* dst, int32_t filter) {
    if (cw == (sw + 1) / 2 && ch == (sh + 1) / 2)
        return scale_i420(plane[0], stride[0], plane[1], stride[1], plane[2], stride[2], sw, sh, dst->plane[0],
                          dst->stride[0], dst->plane[1], dst->stride[1], dst->plane[2], dst->stride[2],
                          dst->width[0], dst->height[0], filter);
    const int32_t dw = dst->width[0], dh = dst->height[0];
    if (!plane[1] || !plane[2] || !dst->plane[1] || !dst->plane[2] || dw <= 0 || dh <= 0) return -1;
    const int32_t dw2 = (dw + 1) / 2, dh2 = (dh + 1) / 2;
    if (resize_plane(plane[0], stride[0], sw, sh, dst->plane[0], dst->stride[0], dw, dh, filter) != 0) return -1;
    for (int i = 1; i < 3; ++i)
        if (!scale_plane(plane[i], stride[i], cw, ch, dst->plane[i], dst->stride[i], dw2, dh2, filter)) return -1;
    return 0;
}

// Resizes source planes `plane` of size sw x sh (the rest from `src`) into `dst`.
int32_t resize_view(const ImageDesc* src, uint8_t* const plane[3], int32_t sw, int32_t sh,
                    const ImageDesc* dst, int32_t filter) {
    switch (src->format) {
    case kFormatPacked4_0:
    case kFormatPacked4_1:
    case kFormatPacked4_2:
    case kFormatPacked4_3:
        return scale_packed(plane[0], src->stride[0], sw, sh, dst->plane[0], dst->stride[0], dst->width[0],
                            dst->height[0], 4, filter);
    case kFormatPacked3_0:
    case kFormatPacked3_1:
        return scale_packed(plane[0], src->stride[0], sw, sh, dst->plane[0], dst->stride[0], dst->width[0],
                            dst->height[0], 3, filter);
    case kFormatI420:
        return scale_i420(plane[0], src->stride[0], plane[1], src->stride[1], plane[2], src->stride[2], sw, sh,
                          dst->plane[0], dst->stride[0], dst->plane[1], dst->stride[1], dst->plane[2],
                          dst->stride[2], dst->width[0], dst->height[0], filter);
    case kFormatPlane:
        return resize_plane(plane[0], src->stride[0], sw, sh, dst->plane[0], dst->stride[0], dst->width[0],
                            dst->height[0], filter);
    default:
        return 0;
    }
}

}  // namespace

ImageDesc i420_desc(uint8_t* y, int32_t stride_y, uint8_t* u, int32_t stride_u, uint8_t* v, int32_t stride_v,
                    int32_t width, int32_t height) {
    // (width + 1) / 2, written without the addition so that no width overflows.
    const int32_t chroma_w = width - width / 2, chroma_h = height - height / 2;
    ImageDesc d{};
    d.plane[0] = y;
    d.plane[1] = u;
    d.plane[2] = v;
    d.width[0] = width;
    d.width[1] = d.width[2] = chroma_w;
    d.height[0] = height;
    d.height[1] = d.height[2] = chroma_h;
    d.stride[0] = stride_y;
    d.stride[1] = stride_u;
    d.stride[2] = stride_v;
    d.format = kFormatI420;
    return d;
}

int32_t convert(const ImageDesc* src, const ImageDesc* dst, int32_t code) {
    if (!src || !dst) return -1;
    const int32_t w = src->width[0], h = src->height[0];
    uint8_t* const* s = src->plane;
    const int32_t* ss = src->stride;
    uint8_t* const* d = dst->plane;
    const int32_t* ds = dst->stride;
    switch (code) {
    case BGR_TO_BGRA:
    case BGRA_TO_BGR:
    case RGB_TO_BGRA:
        return reorder_packed(s[0], ss[0], d[0], ds[0], w, h, code);
    case BGR_TO_GRAY:
    case RGB_TO_GRAY:
    case BGRA_TO_GRAY:
    case RGBA_TO_GRAY:
        return packed_to_gray(s[0], ss[0], d[0], ds[0], w, h, code);
    case RGB_TO_I420:
    case BGR_TO_I420:
    case RGBA_TO_I420:
    case BGRA_TO_I420:
    case ARGB_TO_I420:
    case ABGR_TO_I420:
        return packed_to_i420(s[0], ss[0], d[0], ds[0], d[1], ds[1], d[2], ds[2], w, h, code);
    case I420_TO_BGR:
    case I420_TO_RGB:
    case I420_TO_BGRA:
    case I420_TO_RGBA:
    case I420_TO_ABGR:
    case I420_TO_ARGB:
        return i420_to_packed(s[0], ss[0], s[1], ss[1], s[2], ss[2], d[0], ds[0], w, h, code);
    case I420_TO_NV21:
    case I420_TO_NV12:
        return i420_to_semiplanar(s[0], ss[0], s[1], ss[1], s[2], ss[2], d[0], ds[0], d[1], ds[1], w, h,
                                  code == I420_TO_NV21);
    case NV12_TO_I420:
    case NV21_TO_I420:
        return semiplanar_to_i420(s[0], ss[0], s[1], ss[1], d[0], ds[0], d[1], ds[1], d[2], ds[2], w, h,
                                  code == NV21_TO_I420);
    default:
        return 0;  // 3, 4, 5 and unknown codes: nothing to do
    }
}

int32_t resize(const ImageDesc* src, const ImageDesc* dst, int32_t filter) {
    if (!src || !dst) return -1;
    return resize_view(src, src->plane, src->width[0], src->height[0], dst, filter);
}

int32_t crop_resize(const ImageDesc* src, const int32_t region[4], const ImageDesc* dst, int32_t filter) {
    if (!src || !region || !dst) return -1;
    // The whole region is checked before any pointer is moved into it.
    const int64_t x = region[0], y = region[1], w = region[2], h = region[3];
    if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > src->width[0] || y + h > src->height[0]) return -1;

    uint8_t* view[3] = {src->plane[0], src->plane[1], src->plane[2]};
    auto advance = [](uint8_t* p, int64_t bytes) { return p ? p + static_cast<ptrdiff_t>(bytes) : p; };
    switch (src->format) {
    case kFormatI420: {
        // The chroma view starts at ((x + 1) / 2, (y + 1) / 2) and spans the
        // region's (w + 1) / 2 x (h + 1) / 2 samples, cut at the chroma
        // plane's edge: an odd x or y reaching the right or bottom edge would
        // otherwise read one sample or row past the plane. A region one pixel
        // wide or high in the last odd column or row uses the last chroma
        // sample of the plane.
        const int64_t plane_w = (int64_t{src->width[0]} + 1) / 2, plane_h = (int64_t{src->height[0]} + 1) / 2;
        const int64_t cx = std::min((x + 1) / 2, plane_w - 1), cy = std::min((y + 1) / 2, plane_h - 1);
        const int64_t cw = std::min((w + 1) / 2, plane_w - cx), ch = std::min((h + 1) / 2, plane_h - cy);
        view[0] = advance(view[0], y * src->stride[0] + x);
        for (int i = 1; i < 3; ++i) view[i] = advance(view[i], cx + cy * src->stride[i]);
        return resize_i420_view(view, src->stride, static_cast<int32_t>(w), static_cast<int32_t>(h),
                                static_cast<int32_t>(cw), static_cast<int32_t>(ch), dst, filter);
    }
    case kFormatPlane:
        view[0] = advance(view[0], y * src->stride[0] + x);
        break;
    case kFormatPacked4_0:
    case kFormatPacked4_1:
    case kFormatPacked4_2:
    case kFormatPacked4_3:
        view[0] = advance(view[0], y * src->stride[0] + x * 4);
        break;
    case kFormatPacked3_0:
    case kFormatPacked3_1:
        view[0] = advance(view[0], y * src->stride[0] + x * 3);
        break;
    default:
        return 0;
    }
    // The region's own size, also when it starts at column or row 0.
    return resize_view(src, view, static_cast<int32_t>(w), static_cast<int32_t>(h), dst, filter);
}

}  // namespace TAVRO_IMAGE
