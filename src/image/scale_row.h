// Row functions of the scalers.
//
// Positions are 16.16 fixed point, held in int64 so that no accepted size can
// overflow them (a 32768-pixel row reduced to one column has a step of 2^31).
// Column filters clamp both taps of every column to the row's pixels
// 0 .. src_width - 1, so no position, however it was rounded, reads outside
// the row.
//
// Portable rows end in `_c`; vector rows with the same signature end in the
// instruction set (`_sse2`: baseline; `_ssse3`: only after cpu_has_ssse3();
// `_avx2`: only after cpu_has_avx2_fma())
// and must be called with a count that is a multiple of their block. The
// plane loops in scale.cpp run them on the largest multiple and finish the
// rest with the portable row. Every pair gives identical bytes, except the
// 1-byte column filter, whose two portable forms are the 7-bit blend of the
// vector row and a 16-bit blend used on the last dw mod 8 columns.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TAVRO_IMAGE {

// Vertical blend of two rows with an 8-bit fraction f (0..255):
//   f = 0: copy row0 (row1 is not read);
//   else:  out = (row0 * (256 - f) + row1 * f + 128) >> 8.
// Vector block: 16 bytes (SSE2), 32 bytes (AVX2).
void interpolate_row_c(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, int32_t count,
                       int32_t f);
void interpolate_row_sse2(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, int32_t count,
                          int32_t f);
void interpolate_row_avx2(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, int32_t count,
                          int32_t f);

// 1-byte column filter, columns 0 .. count - 1 at positions p = x + j * dx,
// taps a = src[p >> 16], b = src[(p >> 16) + 1] (both clamped):
//   7-bit blend:  f7 = (p >> 9) & 127, out = (a * (127 - f7) + b * f7) >> 7
//   16-bit blend: out = a + (((b - a) * (p & 65535)) >> 16)
// The vector form of the 7-bit blend works from a ColumnPlan (below).
void filter_cols_blend7_c(uint8_t* dst, const uint8_t* src, int32_t src_width, int32_t count,
                          int64_t x, int64_t dx);
void filter_cols_blend16_c(uint8_t* dst, const uint8_t* src, int32_t src_width, int32_t count,
                           int64_t x, int64_t dx);

// The columns of one call's 1-byte column filter, worked out once and reused
// for every row: the left tap of each of the first `count8` columns (the
// 7-bit blend's), whether each group of 8 columns lies inside the row, and
// each group's (127 - f7, f7) weight pairs (16 bytes per group).
//
// Tap windows: the columns come in quarters of 4 (quarter q: columns 4q ..
// 4q + 3). A quarter's tap pairs are gathered from `windows` 16-byte loads
// inside the row, one byte shuffle per load placing every tap as a
// zero-extended 16-bit word (a0 b0 a1 b1 a2 b2 a3 b3), the shuffles' results
// OR-ed. Every quarter of the plan uses the same number of windows (one
// needing fewer gets windows that shuffle in nothing). Quarters are stored
// in pairs, the two lanes of a 256-bit gather: in each whole block of 16
// columns, quarters 0 and 2 form one pair and 1 and 3 the next (so that the
// in-lane packs of the AVX2 row leave each lane's columns in order); in a
// last block of 8 columns, quarters 0 and 1. Layout per pair p and window w,
// with room for kPlanMaxWindows windows per pair:
//   window_at[(p * kPlanMaxWindows + w) * 2 + lane]         the load's first byte
//   shuffles[((p * kPlanMaxWindows + w) * 2 + lane) * 16]    its 16-byte shuffle
// so that both lanes of one window are adjacent (a 32-byte shuffle for a
// 256-bit gather); plan_quarter_slot gives the w = 0 index of a quarter.
// `windows` is 0 when a row is narrower than 16 bytes or a quarter would
// need more than kPlanMaxWindows loads (columns more than about 15 pixels
// apart); the taps are then gathered pair by pair.
// The arrays live in the caller's per-call scratch (column_plan_bytes).
constexpr int32_t kPlanMaxWindows = 4;
inline size_t plan_quarter_slot(int32_t count8, int32_t q) {
    const int32_t block = q / 4;
    const bool whole = 16 * (block + 1) <= count8;
    const int32_t pair = whole ? 2 * block + (q & 1) : q / 2;
    const int32_t lane = whole ? (q >> 1) & 1 : q & 1;
    return (static_cast<size_t>(pair) * kPlanMaxWindows) * 2 + static_cast<size_t>(lane);
}
struct ColumnPlan {
    int32_t src_width;
    int32_t count;    // all columns of the row
    int32_t count8;   // count - count mod 8
    int64_t x, dx;
    int32_t windows;    // loads per lane, 0 .. kPlanMaxWindows
    int32_t* left;      // count8 entries
    uint8_t* inside;    // count8 / 8 entries
    uint8_t* weights;   // 2 * count8 bytes, then 16 readable bytes
    int32_t* window_at; // 2 * kPlanMaxWindows per group
    uint8_t* shuffles;  // 32 * kPlanMaxWindows bytes per group
    // Wide windows (AVX2): in the first `wide_steps` steps of 32 columns each
    // quarter's taps come from one 32-byte load whose two halves feed the two
    // lanes, so no lane is inserted. Quarter q of a step loads from
    // wide_at[8 * step + q] and shuffles with wide_shuffles[(8 * step + q) *
    // 32]; its first columns go to lane 0 and the rest to lane 1, as the
    // bytes fall. Quarters 0|2, 1|3, 4|6 and 5|7 are OR-ed into one vector
    // (each lane holds 4 columns of the two), so the packed columns come out
    // permuted: wide_weights (64 bytes per step) follows that order and
    // wide_order (32 bytes per step, a byte shuffle per lane after the final
    // pack and qword permutation) restores it. wide_steps is 0, and the
    // quarters use `windows`, unless the plan was made for the AVX2 kernels
    // and every step fits (forward steps, rows of at least 32 bytes); the
    // quarters of the wide steps then have no tap windows.
    int32_t wide_steps;
    int32_t* wide_at;
    uint8_t* wide_shuffles;
    uint8_t* wide_weights;
    uint8_t* wide_order;
};
size_t column_plan_bytes(int32_t count);
// Lays out the arrays in `storage` (column_plan_bytes(count), 16-byte aligned) and fills them.
// With `wide_windows` the plan may use wide windows (and then has no tap
// windows in the steps they cover): such a plan is for the AVX2 kernels only.
void make_column_plan(ColumnPlan* plan, uint8_t* storage, int32_t src_width, int32_t count, int64_t x,
                      int64_t dx, bool wide_windows);

// The 7-bit blend on the plan's first count8 columns (as filter_cols_blend7_c).
// The AVX2 form needs plan->windows > 0.
void filter_cols_blend7_plan_ssse3(uint8_t* dst, const uint8_t* src, const ColumnPlan* plan);
void filter_cols_blend7_plan_avx2(uint8_t* dst, const uint8_t* src, const ColumnPlan* plan);
// Bilinear downscaling of one row in one pass, over all the plan's columns:
// the same bytes as interpolate_row of row0 and row1 with fraction f followed
// by the column filter (7-bit blend on count8 columns, 16-bit blend on the
// rest), but only the taps the columns read are blended. f = 0 reads row0
// only. The AVX2 form needs plan->windows > 0.
void filter_cols_blend_2rows_plan_ssse3(uint8_t* dst, const uint8_t* row0, const uint8_t* row1,
                                        int32_t f, const ColumnPlan* plan);
void filter_cols_blend_2rows_plan_avx2(uint8_t* dst, const uint8_t* row0, const uint8_t* row1,
                                       int32_t f, const ColumnPlan* plan);
// The one-pass row over a whole plane: destination row i (dst + i *
// dst_stride, i < dst_height) from source rows y >> 16 and the next with
// fraction (y >> 8) & 255, y = y0 + i * dy kept within 0 .. (src_height - 1)
// << 16 (so the second row is never past the last, and is not read at the
// last row). Bytes as filter_cols_blend_2rows_plan_avx2 on every row, its
// tail included; the plan's window count is dispatched on once. Without
// `vertical` every fraction is 0: the column filter of row y >> 16 alone.
void filter_cols_blend_2rows_plane_avx2(uint8_t* dst, int32_t dst_stride, const uint8_t* src, int32_t src_stride,
                                        int32_t src_height, int32_t dst_height, int64_t y0, int64_t dy,
                                        bool vertical, const ColumnPlan* plan);
// The part of the one-pass row past count8: the 16-bit blend of the
// vertically blended taps, columns count8 .. count - 1.
void filter_cols_blend_2rows_tail_c(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, int32_t f,
                                    const ColumnPlan* plan);

// 2:1 reductions of a 1-byte row, `count` output bytes:
//   point:  dst[k] = row[2k + 1]
//   linear: dst[k] = (row[2k] + row[2k + 1] + 1) >> 1
//   box:    dst[k] = (row0[2k] + row0[2k + 1] + row1[2k] + row1[2k + 1] + 2) >> 2
// Vector block: 16 outputs.
void down2_point_row_c(uint8_t* dst, const uint8_t* row, int32_t count);
void down2_point_row_sse2(uint8_t* dst, const uint8_t* row, int32_t count);
void down2_linear_row_c(uint8_t* dst, const uint8_t* row, int32_t count);
void down2_linear_row_sse2(uint8_t* dst, const uint8_t* row, int32_t count);
void down2_box_row_c(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, int32_t count);
void down2_box_row_sse2(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, int32_t count);

// The same reductions on whole pixels of `bpp` bytes (per channel); `count`
// output pixels. Vector block (4-byte pixels only): 4 pixels.
void down2_packed_row_c(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, int32_t count,
                        int32_t bpp, int32_t filter);
void down2_packed4_row_sse2(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, int32_t count,
                            int32_t filter);

// Column filters of 4-byte pixels, per channel, for every pixel:
//   f7 = (p >> 9) & 127, out = (a * (127 - f7) + b * f7) >> 7.
// Vector block: 4 pixels.
void filter_cols_packed4_c(uint8_t* dst, const uint8_t* src, int32_t src_width, int32_t count,
                           int64_t x, int64_t dx);
void filter_cols_packed4_ssse3(uint8_t* dst, const uint8_t* src, int32_t src_width, int32_t count,
                               int64_t x, int64_t dx);

// Column filter of 3-byte pixels for a whole destination row of `dst_width`
// pixels: pairs with 6-bit weights, f6 = (p & 65535) >> 10,
//   out = (a * (64 - f6) + b * f6 + 32) >> 6,
// on all but the last one (odd width) or two (even width) pixels, and those
// with out = a + ((f7 * (b - a) + 64) >> 7), f7 = (p >> 9) & 127.
// Called on the last one or two pixels alone it applies the last-pixel form.
void filter_cols_packed3_c(uint8_t* dst, const uint8_t* src, int32_t src_width, int32_t dst_width,
                           int64_t x, int64_t dx);
// The paired part: `count` (even) pixels with the 6-bit weights. Vector block: 2 pixels.
void filter_cols_packed3_pairs_ssse3(uint8_t* dst, const uint8_t* src, int32_t src_width, int32_t count,
                                     int64_t x, int64_t dx);

}  // namespace TAVRO_IMAGE
