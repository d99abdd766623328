// Plane loops and row-function dispatch of the colour conversions.
//
// Each routine checks its arguments, chooses its rows once for the call from
// the processor's features (cpu_info) and walks the image row by row. Vector
// rows handle whole blocks; the portable row finishes a ragged width, which
// gives the same bytes as the vector row would.
#include "image/convert.h"

#include <cstddef>
#include <cstring>

#include "cpu/cpu_info.h"
#include "image/convert_row.h"

namespace TAVRO_IMAGE {

namespace {

using TAVRO_ZOVUVIDE::cpu_has_avx2_fma;
using TAVRO_ZOVUVIDE::cpu_has_ssse3;

inline const uint8_t* row_at(const uint8_t* p, int32_t row, int32_t stride) {
    return p + static_cast<ptrdiff_t>(row) * stride;
}
inline uint8_t* row_at(uint8_t* p, int32_t row, int32_t stride) {
    return p + static_cast<ptrdiff_t>(row) * stride;
}

// Width and height positive; the image is then also small enough for int32
// pixel offsets within one row.
inline bool valid_size(int32_t width, int32_t height) { return width > 0 && height > 0; }

// Channel positions of the packed sources of codes 6..15.
bool layout_for_code(int32_t code, PackedLayout* l) {
    switch (code) {
    case 10: *l = {3, 2, 1, 0}; return true;  // R G B
    case 6:
    case 11: *l = {3, 0, 1, 2}; return true;  // B G R
    case 9:
    case 12: *l = {4, 2, 1, 0}; return true;  // R G B A
    case 8:
    case 13: *l = {4, 0, 1, 2}; return true;  // B G R A
    case 14: *l = {4, 3, 2, 1}; return true;  // A R G B
    case 15: *l = {4, 1, 2, 3}; return true;  // A B G R
    default: return false;
    }
}

}  // namespace

void copy_plane(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                int32_t width, int32_t height) {
    if (src == dst && src_stride == dst_stride) return;
    if (src_stride == width && dst_stride == width) {
        std::memcpy(dst, src, static_cast<size_t>(width) * static_cast<size_t>(height));
        return;
    }
    for (int32_t i = 0; i < height; ++i)
        std::memcpy(row_at(dst, i, dst_stride), row_at(src, i, src_stride), static_cast<size_t>(width));
}

int32_t i420_to_packed(const uint8_t* src_y, int32_t stride_y, const uint8_t* src_u, int32_t stride_u,
                       const uint8_t* src_v, int32_t stride_v, uint8_t* dst, int32_t dst_stride,
                       int32_t width, int32_t height, int32_t code) {
    if (!src_y || !src_u || !src_v || !dst || !valid_size(width, height)) return -1;
    PackedOrder order;
    bool red_first;
    switch (code) {
    case 16: order = PackedOrder::kColor3; red_first = false; break;
    case 17: order = PackedOrder::kColor3; red_first = true; break;
    case 18: order = PackedOrder::kColor3Alpha; red_first = false; break;
    case 19: order = PackedOrder::kColor3Alpha; red_first = true; break;
    case 20: order = PackedOrder::kAlphaColor3; red_first = false; break;
    case 21: order = PackedOrder::kAlphaColor3; red_first = true; break;
    default: return -1;
    }
    // Red-first outputs pass V as the first chroma input and use the table
    // with the roles of U and V swapped.
    const YuvConstants* k = red_first ? &kYvuI601Constants : &kYuvI601Constants;
    const uint8_t* cu = red_first ? src_v : src_u;
    const uint8_t* cv = red_first ? src_u : src_v;
    const int32_t su = red_first ? stride_v : stride_u;
    const int32_t sv = red_first ? stride_u : stride_v;
    const int32_t bpp = order == PackedOrder::kColor3 ? 3 : 4;
    // Destination rows must not overlap: the AVX2 plane kernel writes the
    // vector part of every row before the rest of each row, so overlapping
    // rows would end with different bytes at different levels.
    if (static_cast<int64_t>(dst_stride) < static_cast<int64_t>(width) * bpp) return -1;

    // AVX2 on whole 16-pixel blocks, SSSE3 on a last 8, the portable row on the rest.
    const int32_t vec = cpu_has_ssse3() ? width & ~7 : 0;
    const int32_t wide = cpu_has_avx2_fma() ? width & ~15 : 0;
    // The AVX2 part of every row in one call (the rows that share a chroma
    // row converted together), then the rest of each row.
    if (wide) yuv_to_packed_plane_avx2(src_y, stride_y, cu, su, cv, sv, dst, dst_stride, wide, height, k, order);
    if (wide == width) return 0;
    for (int32_t i = 0; i < height; ++i) {
        const uint8_t* y = row_at(src_y, i, stride_y);
        const uint8_t* u = row_at(cu, i / 2, su);
        const uint8_t* v = row_at(cv, i / 2, sv);
        uint8_t* d = row_at(dst, i, dst_stride);
        if (wide < vec)
            yuv_to_packed_row_ssse3(y + wide, u + wide / 2, v + wide / 2, d + wide * bpp, vec - wide, k, order);
        if (vec < width)
            yuv_to_packed_row_c(y + vec, u + vec / 2, v + vec / 2, d + vec * bpp, width - vec, k, order);
    }
    return 0;
}

int32_t packed_to_i420(const uint8_t* src, int32_t src_stride, uint8_t* dst_y, int32_t stride_y,
                       uint8_t* dst_u, int32_t stride_u, uint8_t* dst_v, int32_t stride_v,
                       int32_t width, int32_t height, int32_t code) {
    PackedLayout l;
    if (code < 10 || code > 15 || !layout_for_code(code, &l)) return -1;
    if (!src || !dst_y || !dst_u || !dst_v || !valid_size(width, height)) return -1;

    const int32_t vec = cpu_has_ssse3() ? width & ~15 : 0;
    auto y_row = [&](const uint8_t* s, uint8_t* d) {
        if (vec) packed_to_y_row_ssse3(s, d, vec, l);
        if (vec < width) packed_to_y_row_c(s + vec * l.bpp, d + vec, width - vec, l);
    };
    auto uv_row = [&](const uint8_t* s0, const uint8_t* s1, uint8_t* u, uint8_t* v) {
        if (vec) packed_to_uv_row_ssse3(s0, s1, u, v, vec, l);
        if (vec < width)
            packed_to_uv_row_c(s0 + vec * l.bpp, s1 + vec * l.bpp, u + vec / 2, v + vec / 2, width - vec, l);
    };
    // Rows in pairs; an odd last row is paired with itself.
    for (int32_t i = 0; i < height; i += 2) {
        const uint8_t* s0 = row_at(src, i, src_stride);
        const uint8_t* s1 = i + 1 < height ? row_at(src, i + 1, src_stride) : s0;
        uv_row(s0, s1, row_at(dst_u, i / 2, stride_u), row_at(dst_v, i / 2, stride_v));
        y_row(s0, row_at(dst_y, i, stride_y));
        if (i + 1 < height) y_row(s1, row_at(dst_y, i + 1, stride_y));
    }
    return 0;
}

int32_t packed_to_gray(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                       int32_t width, int32_t height, int32_t code) {
    if (code < 6 || code > 9) return -1;
    if (!src || !dst || !valid_size(width, height)) return -1;
    if (code == 7) {
        // R G B to gray keeps its own formula and the portable row.
        for (int32_t i = 0; i < height; ++i)
            rgb_to_gray_row_c(row_at(src, i, src_stride), row_at(dst, i, dst_stride), width);
        return 0;
    }
    PackedLayout l;
    layout_for_code(code, &l);
    const int32_t vec = cpu_has_ssse3() ? width & ~15 : 0;
    for (int32_t i = 0; i < height; ++i) {
        const uint8_t* s = row_at(src, i, src_stride);
        uint8_t* d = row_at(dst, i, dst_stride);
        if (vec) packed_to_y_row_ssse3(s, d, vec, l);
        if (vec < width) packed_to_y_row_c(s + vec * l.bpp, d + vec, width - vec, l);
    }
    return 0;
}

int32_t reorder_packed(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                       int32_t width, int32_t height, int32_t code) {
    if (code < 0 || code > 2) return -1;
    if (!src || !dst || !valid_size(width, height)) return -1;
    const int32_t src_bpp = code == 1 ? 4 : 3;
    const int32_t dst_bpp = code == 1 ? 3 : 4;
    // Whole image as one row when both planes are contiguous.
    if (src_stride == width * src_bpp && dst_stride == width * dst_bpp &&
        static_cast<int64_t>(width) * height * 4 <= INT32_MAX) {
        width *= height;
        height = 1;
    }
    const int32_t vec = cpu_has_ssse3() ? width & ~15 : 0;
    for (int32_t i = 0; i < height; ++i) {
        const uint8_t* s = row_at(src, i, src_stride);
        uint8_t* d = row_at(dst, i, dst_stride);
        if (code == 1) {
            if (vec) packed4_to_packed3_row_ssse3(s, d, vec);
            if (vec < width) packed4_to_packed3_row_c(s + 4 * vec, d + 3 * vec, width - vec);
        } else {
            const bool swap = code == 2;
            if (vec) packed3_to_packed4_row_ssse3(s, d, vec, swap);
            if (vec < width) packed3_to_packed4_row_c(s + 3 * vec, d + 4 * vec, width - vec, swap);
        }
    }
    return 0;
}

int32_t i420_to_semiplanar(const uint8_t* src_y, int32_t stride_y, const uint8_t* src_u,
                           int32_t stride_u, const uint8_t* src_v, int32_t stride_v, uint8_t* dst_y,
                           int32_t dst_stride_y, uint8_t* dst_uv, int32_t dst_stride_uv,
                           int32_t width, int32_t height, bool vu_order) {
    if (!src_y || !src_u || !src_v || !dst_y || !dst_uv || !valid_size(width, height)) return -1;
    copy_plane(src_y, stride_y, dst_y, dst_stride_y, width, height);

    int32_t pairs = (width + 1) / 2;
    int32_t rows = (height + 1) / 2;
    if (stride_u == pairs && stride_v == pairs && dst_stride_uv == 2 * pairs &&
        static_cast<int64_t>(pairs) * rows * 2 <= INT32_MAX) {
        pairs *= rows;
        rows = 1;
    }
    const uint8_t* first = vu_order ? src_v : src_u;
    const uint8_t* second = vu_order ? src_u : src_v;
    const int32_t s_first = vu_order ? stride_v : stride_u;
    const int32_t s_second = vu_order ? stride_u : stride_v;
    const int32_t vec = pairs & ~15;
    for (int32_t i = 0; i < rows; ++i) {
        const uint8_t* a = row_at(first, i, s_first);
        const uint8_t* b = row_at(second, i, s_second);
        uint8_t* d = row_at(dst_uv, i, dst_stride_uv);
        if (vec) merge_uv_row_sse2(a, b, d, vec);
        if (vec < pairs) merge_uv_row_c(a + vec, b + vec, d + 2 * vec, pairs - vec);
    }
    return 0;
}

int32_t semiplanar_to_i420(const uint8_t* src_y, int32_t stride_y, const uint8_t* src_uv,
                           int32_t stride_uv, uint8_t* dst_y, int32_t dst_stride_y, uint8_t* dst_u,
                           int32_t dst_stride_u, uint8_t* dst_v, int32_t dst_stride_v,
                           int32_t width, int32_t height, bool vu_order) {
    if (!src_y || !src_uv || !dst_y || !dst_u || !dst_v || !valid_size(width, height)) return -1;
    copy_plane(src_y, stride_y, dst_y, dst_stride_y, width, height);

    int32_t pairs = (width + 1) / 2;
    int32_t rows = (height + 1) / 2;
    if (dst_stride_u == pairs && dst_stride_v == pairs && stride_uv == 2 * pairs &&
        static_cast<int64_t>(pairs) * rows * 2 <= INT32_MAX) {
        pairs *= rows;
        rows = 1;
    }
    uint8_t* even = vu_order ? dst_v : dst_u;
    uint8_t* odd = vu_order ? dst_u : dst_v;
    const int32_t s_even = vu_order ? dst_stride_v : dst_stride_u;
    const int32_t s_odd = vu_order ? dst_stride_u : dst_stride_v;
    const int32_t vec = pairs & ~15;
    for (int32_t i = 0; i < rows; ++i) {
        const uint8_t* s = row_at(src_uv, i, stride_uv);
        uint8_t* e = row_at(even, i, s_even);
        uint8_t* o = row_at(odd, i, s_odd);
        if (vec) split_uv_row_sse2(s, e, o, vec);
        if (vec < pairs) split_uv_row_c(s + 2 * vec, e + vec, o + vec, pairs - vec);
    }
    return 0;
}

}  // namespace TAVRO_IMAGE
