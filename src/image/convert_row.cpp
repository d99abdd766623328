// Portable row functions of the colour conversions and the YUV constant
// tables. 8-bit samples, BT.601 limited range, fixed point as documented in
// convert_row.h.
#include "image/convert_row.h"

namespace TAVRO_IMAGE {

namespace {

// Builds a table from its four chroma coefficients (6 fractional bits):
//   standard: UB = -128 (-2.018 * 64 rounded to the int8 range), UG = 25 (0.391 * 64),
//             VG = 52 (0.813 * 64), VR = -102 (-1.596 * 64);
// the biases fold in the chroma offset 128 and the luma offset:
//   1160 = 16 * 1.164 * 64 - 32 (the -32 rounds the final >> 6).
constexpr YuvConstants make_constants(int ub, int ug, int vg, int vr) {
    // Chroma coefficients alternate per byte to match interleaved chroma pairs: even entries
    // multiply the first chroma input, odd entries the second. The portable row reads just the
    // leading entries, but all lanes hold the same values.
    YuvConstants k{};
    for (int i = 0; i < 32; i += 2) {
        k.uv_to_first[i] = static_cast<int8_t>(ub);
        k.uv_to_first[i + 1] = 0;
        k.uv_to_green[i] = static_cast<int8_t>(ug);
        k.uv_to_green[i + 1] = static_cast<int8_t>(vg);
        k.uv_to_third[i] = 0;
        k.uv_to_third[i + 1] = static_cast<int8_t>(vr);
    }
    for (int i = 0; i < 16; ++i) {
        // Coefficients are subtracted later, hence the positive product here. For ub = -128 the
        // bias is -16384 - 1160 = -17544; a neutral chroma of 128 adds 16384 back, leaving just
        // -1160.
        k.bias_first[i] = static_cast<int16_t>(ub * 128 - 1160);
        k.bias_green[i] = static_cast<int16_t>((ug + vg) * 128 - 1160);
        k.bias_third[i] = static_cast<int16_t>(vr * 128 - 1160);
        k.y_gain[i] = 18997;
    }
    return k;
}

// Needed because valid bytes can leave the range: y = 255 and u = 255 with ub = -128 give (-17544
// + 18996 + 32640) >> 6 = 532, stored as 255.
inline uint8_t clamp255(int32_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// One pixel of the matrix; writes first, green, third.
inline void yuv_pixel(uint8_t y, uint8_t u, uint8_t v, const YuvConstants* k, uint8_t* f,
                      uint8_t* g, uint8_t* t) {
    const int32_t ub = k->uv_to_first[0];
    const int32_t ug = k->uv_to_green[0];
    const int32_t vg = k->uv_to_green[1];
    const int32_t vr = k->uv_to_third[1];
    // Multiplying by 257 widens the byte to 16 bits, and the gain with >> 16 yields luma with 6
    // fractional bits. With neutral chroma, y = 16 gives 1191 - 1160 = 31, then 0 after >> 6; y =
    // 235 gives 17506 - 1160 = 16346, then 255. The largest product, 65535 * 18997, fits in
    // uint32_t.
    const int32_t y1 = static_cast<int32_t>((uint32_t(y) * 257u * uint32_t(k->y_gain[0])) >> 16);
    *f = clamp255((k->bias_first[0] + y1 - ub * u) >> 6);
    *g = clamp255((k->bias_green[0] + y1 - ug * u - vg * v) >> 6);
    *t = clamp255((k->bias_third[0] + y1 - vr * v) >> 6);
}

// The three-byte order must not write a fourth byte, which would belong to the next pixel or lie
// past the row's end.
inline void store_pixel(uint8_t* d, uint8_t f, uint8_t g, uint8_t t, PackedOrder order) {
    switch (order) {
    case PackedOrder::kColor3: d[0] = f; d[1] = g; d[2] = t; break;
    case PackedOrder::kColor3Alpha: d[0] = f; d[1] = g; d[2] = t; d[3] = 255; break;
    case PackedOrder::kAlphaColor3: d[0] = 255; d[1] = f; d[2] = g; d[3] = t; break;
    }
}

// Rounds halves up, so avg2(1, 2) is 2.
inline uint8_t avg2(uint8_t a, uint8_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

}  // namespace

const YuvConstants kYuvI601Constants = make_constants(-128, 25, 52, -102);
// For callers that pass V as the first chroma input: -102 and 52 now apply to V and 25 and -128 to
// U, so red comes out first and blue third.
const YuvConstants kYvuI601Constants = make_constants(-102, 52, 25, -128);

void yuv_to_packed_row_c(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                         int32_t width, const YuvConstants* k, PackedOrder order) {
    const int32_t bpp = order == PackedOrder::kColor3 ? 3 : 4;
    for (int32_t x = 0; x < width; ++x) {
        uint8_t f, g, t;
        // Two neighbouring pixels share a chroma sample, so a caller resuming mid-row must start
        // at an even column; i420_to_packed does, at a multiple of 8.
        yuv_pixel(y[x], u[x >> 1], v[x >> 1], k, &f, &g, &t);
        store_pixel(dst + x * bpp, f, g, t, order);
    }
}

// The weights sum to 111, so results run from 16 for black to (28305 >> 7) + 16 = 237 for white
// and the cast cannot wrap.
void packed_to_y_row_c(const uint8_t* src, uint8_t* dst, int32_t width, PackedLayout l) {
    for (int32_t x = 0; x < width; ++x, src += l.bpp)
        dst[x] = static_cast<uint8_t>(((13 * src[l.b] + 65 * src[l.g] + 33 * src[l.r]) >> 7) + 16);
}

// Produces one U and one V per 2 x 2 block. src1 may equal src0, which is how packed_to_i420
// handles an odd last row.
void packed_to_uv_row_c(const uint8_t* src0, const uint8_t* src1, uint8_t* dst_u, uint8_t* dst_v,
                        int32_t width, PackedLayout l) {
    const int32_t n = (width + 1) / 2;
    for (int32_t k = 0; k < n; ++k) {
        const uint8_t* a0 = src0 + 2 * k * l.bpp;
        const uint8_t* a1 = src1 + 2 * k * l.bpp;
        // The odd last column pairs the last pixel with itself.
        const int32_t next = (2 * k + 1 < width) ? l.bpp : 0;
        const int32_t ch[3] = {l.b, l.g, l.r};
        int32_t avg[3];
        for (int c = 0; c < 3; ++c) {
            // Averages vertically, then horizontally, rounding up at both steps. This differs from
            // a single four-way mean: with one sample of 1 and three of 0 the result is 1, not 0.
            // Changing the order or rounding changes output bytes.
            const uint8_t left = avg2(a0[ch[c]], a1[ch[c]]);
            const uint8_t right = avg2(a0[next + ch[c]], a1[next + ch[c]]);
            avg[c] = avg2(left, right);
        }
        const int32_t b = avg[0], g = avg[1], r = avg[2];
        // Each set of weights sums to zero, so any grey gives exactly 128. The extremes, 28560 and
        // -28560, give 239 and 16.
        dst_u[k] = static_cast<uint8_t>(((112 * b - 74 * g - 38 * r) >> 8) + 128);
        dst_v[k] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b) >> 8) + 128);
    }
}

// The 4224 is 16 * 256 + 128: the luma offset plus half a unit for rounding. White gives 60324 >>
// 8 = 235.
void rgb_to_gray_row_c(const uint8_t* src, uint8_t* dst, int32_t width) {
    for (int32_t x = 0; x < width; ++x, src += 3)
        dst[x] = static_cast<uint8_t>((66 * src[0] + 129 * src[1] + 25 * src[2] + 4224) >> 8);
}

// The destination grows faster than the source, so the buffers must not be the same: the first
// pixel's fourth byte would overwrite the second pixel's first.
void packed3_to_packed4_row_c(const uint8_t* src, uint8_t* dst, int32_t width, bool swap_13) {
    const int32_t i0 = swap_13 ? 2 : 0, i2 = swap_13 ? 0 : 2;
    for (int32_t x = 0; x < width; ++x, src += 3, dst += 4) {
        dst[0] = src[i0];
        dst[1] = src[1];
        dst[2] = src[i2];
        dst[3] = 255;
    }
}

void packed4_to_packed3_row_c(const uint8_t* src, uint8_t* dst, int32_t width) {
    for (int32_t x = 0; x < width; ++x, src += 4, dst += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
    }
}

// Counts pairs, not bytes, so it writes 2 * pairs bytes. The caller chooses U,V or V,U order by
// which plane it passes first.
void merge_uv_row_c(const uint8_t* first, const uint8_t* second, uint8_t* dst, int32_t pairs) {
    for (int32_t i = 0; i < pairs; ++i) {
        dst[2 * i] = first[i];
        dst[2 * i + 1] = second[i];
    }
}

// Inverse of merge_uv_row_c; swapping the two destinations handles V,U input.
void split_uv_row_c(const uint8_t* src, uint8_t* even, uint8_t* odd, int32_t pairs) {
    for (int32_t i = 0; i < pairs; ++i) {
        even[i] = src[2 * i];
        odd[i] = src[2 * i + 1];
    }
}

}  // namespace TAVRO_IMAGE
