// Plane loops and row-function dispatch of the scalers.
//
// Rows are chosen once per call: the SSE2 rows (x86-64 baseline) for the
// vertical blend and the 2:1 reductions, the AVX2 vertical blend when
// cpu_has_avx2_fma(), the SSSE3 column filters when cpu_has_ssse3() and the
// AVX2 ones (32 columns per step) when both hold and the call's column plan
// has tap windows. Vector rows take the largest multiple of their block and
// the portable row finishes the rest. Bilinear downscaling blends only the
// taps its columns read, in one pass per destination row; the chroma planes
// of an I420 image share one column plan.
//
// The 1-byte column filter is the one row whose two forms differ: the 7-bit
// blend covers the first dw - dw mod 8 columns and the 16-bit blend the last
// dw mod 8. Without SSSE3 the 7-bit blend runs in its portable form on the
// same columns, so every processor writes the same bytes.
#include "image/scale.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "cpu/cpu_info.h"
#include "image/convert.h"
#include "image/scale_row.h"

namespace TAVRO_IMAGE {

namespace {

using TAVRO_ZOVUVIDE::cpu_has_avx2_fma;
using TAVRO_ZOVUVIDE::cpu_has_ssse3;

constexpr int64_t kOne = 65536;  // 1.0 in 16.16

inline const uint8_t* row_at(const uint8_t* p, int64_t row, int32_t stride) {
    return p + static_cast<ptrdiff_t>(row) * stride;
}
inline uint8_t* row_at(uint8_t* p, int64_t row, int32_t stride) {
    return p + static_cast<ptrdiff_t>(row) * stride;
}

// A zero-filled, 64-byte aligned scratch area owned by one call; none at
// all for 0 bytes.
class Scratch {
public:
    explicit Scratch(size_t bytes) : raw_(bytes ? std::calloc(bytes + 64, 1) : nullptr), wanted_(bytes != 0) {}
    ~Scratch() { std::free(raw_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    bool ok() const { return raw_ != nullptr || !wanted_; }
    uint8_t* data() const {
        const uintptr_t p = reinterpret_cast<uintptr_t>(raw_);
        return reinterpret_cast<uint8_t*>((p + 63) & ~uintptr_t(63));
    }

private:
    void* raw_;
    bool wanted_;
};

// The row functions of one call.
struct Rows {
    bool ssse3;
    bool avx2;  // AVX2 and FMA: the 32-byte row blend

    void interpolate(uint8_t* dst, const uint8_t* r0, const uint8_t* r1, int32_t count, int32_t f) const {
        const int32_t wide = avx2 ? count & ~31 : 0;
        const int32_t vec = count & ~15;
        if (wide) interpolate_row_avx2(dst, r0, r1, wide, f);
        if (wide < vec) interpolate_row_sse2(dst + wide, r0 + wide, r1 + wide, vec - wide, f);
        if (vec < count) interpolate_row_c(dst + vec, r0 + vec, r1 + vec, count - vec, f);
    }

    // The SSSE3 1-byte column filter's columns, set up once per call.
    const ColumnPlan* plan = nullptr;

    // Column filter of `bpp`-byte pixels over a whole destination row.
    void filter_cols(uint8_t* dst, const uint8_t* src, int32_t src_width, int32_t dst_width,
                     int64_t x, int64_t dx, int32_t bpp) const {
        if (bpp == 1) {
            const int32_t n8 = dst_width & ~7;
            if (n8) {
                if (plan && avx2 && plan->windows)
                    filter_cols_blend7_plan_avx2(dst, src, plan);
                else if (plan)
                    filter_cols_blend7_plan_ssse3(dst, src, plan);
                else
                    filter_cols_blend7_c(dst, src, src_width, n8, x, dx);
            }
            if (n8 < dst_width)
                filter_cols_blend16_c(dst + n8, src, src_width, dst_width - n8, x + n8 * dx, dx);
        } else if (bpp == 4) {
            const int32_t n4 = ssse3 ? dst_width & ~3 : 0;
            if (n4) filter_cols_packed4_ssse3(dst, src, src_width, n4, x, dx);
            if (n4 < dst_width)
                filter_cols_packed4_c(dst + 4 * n4, src, src_width, dst_width - n4, x + n4 * dx, dx);
        } else {
            // Pairs with the vector row; the last one or two pixels portably.
            const int32_t paired = ssse3 ? 2 * ((dst_width - 1) / 2) : 0;
            if (paired) filter_cols_packed3_pairs_ssse3(dst, src, src_width, paired, x, dx);
            filter_cols_packed3_c(dst + 3 * paired, src, src_width, dst_width - paired, x + paired * dx, dx);
        }
    }
};

// Scratch holding the column plan of a 1-byte row filter with SSSE3.
struct PlanScratch {
    PlanScratch(const Rows& rows, int32_t bpp, int32_t src_width, int32_t dst_width, int64_t x, int64_t dx)
        : scratch(rows.ssse3 && bpp == 1 ? column_plan_bytes(dst_width) : 0) {
        if (rows.ssse3 && bpp == 1 && scratch.ok()) {
            // Wide windows only where the AVX2 kernels will run.
            make_column_plan(&plan, scratch.data(), src_width, dst_width, x, dx, rows.avx2);
            with_plan = rows;
            with_plan.plan = &plan;
        } else {
            with_plan = rows;
        }
    }
    bool ok() const { return scratch.ok(); }
    Scratch scratch;
    ColumnPlan plan{};
    Rows with_plan{};
};

inline int64_t clamp_row(int64_t r, int32_t rows) { return r < 0 ? 0 : (r >= rows ? rows - 1 : r); }

// Vertical blend only (same width): rows y >> 16 and the next with fraction
// (y >> 8) & 255 (0 without filtering). y is kept within 0 .. max_y, so the
// second row is never past the last.
void scale_vertical(const Rows& rows, const uint8_t* src, int32_t src_stride, int32_t src_height,
                    uint8_t* dst, int32_t dst_stride, int32_t row_bytes, int32_t dst_height,
                    int64_t y, int64_t dy, int32_t filter) {
    const int64_t max_y = src_height > 1 ? ((static_cast<int64_t>(src_height) - 1) << 16) - 1 : 0;
    for (int32_t i = 0; i < dst_height; ++i, y += dy) {
        if (y > max_y) y = max_y;
        if (y < 0) y = 0;
        const int64_t yi = y >> 16;
        const int32_t f = filter ? static_cast<int32_t>((y >> 8) & 255) : 0;
        const uint8_t* r0 = row_at(src, yi, src_stride);
        rows.interpolate(row_at(dst, i, dst_stride), r0, r0 + src_stride, row_bytes, f);
    }
}

// Bilinear (or linear) upscaling: two scratch rows hold the column-filtered
// source rows around y, refilled as y moves down.
bool scale_bilinear_up(const Rows& call_rows, const uint8_t* src, int32_t src_stride, int32_t src_width,
                       int32_t src_height, uint8_t* dst, int32_t dst_stride, int32_t dst_width,
                       int32_t dst_height, ScaleSteps s, int32_t filter, int32_t bpp) {
    const size_t row_size = (static_cast<size_t>(dst_width) * bpp + 31) & ~size_t(31);
    Scratch scratch(2 * row_size);
    PlanScratch planned(call_rows, bpp, src_width, dst_width, s.x, s.dx);
    if (!scratch.ok() || !planned.ok()) return false;
    const Rows& rows = planned.with_plan;
    uint8_t* first = scratch.data();
    uint8_t* second = first + row_size;

    const int64_t max_y = (static_cast<int64_t>(src_height) - 1) << 16;
    int64_t y = s.y > max_y ? max_y : s.y;
    int64_t last = y >> 16;
    auto load = [&](uint8_t* buf, int64_t r) {
        rows.filter_cols(buf, row_at(src, clamp_row(r, src_height), src_stride), src_width, dst_width,
                         s.x, s.dx, bpp);
    };
    load(first, last);
    load(second, last + 1);

    const int32_t row_bytes = dst_width * bpp;
    for (int32_t i = 0; i < dst_height; ++i, y += s.dy) {
        int64_t yi = y >> 16;
        if (yi != last) {
            if (y > max_y) {
                y = max_y;
                yi = y >> 16;
            }
            if (yi != last) {
                // The older row gives way to the one below the current pair.
                load(first, yi + 1);
                uint8_t* t = first;
                first = second;
                second = t;
                last = yi;
            }
        }
        uint8_t* d = row_at(dst, i, dst_stride);
        if (filter == 1)
            std::memcpy(d, first, static_cast<size_t>(row_bytes));
        else
            rows.interpolate(d, first, second, row_bytes, static_cast<int32_t>((y >> 8) & 255));
    }
    return true;
}

// Bilinear (or linear) downscaling: each destination row blends two source
// rows over pixels first_px .. end_px - 1 into a scratch row (bilinear) and
// column-filters it, or column-filters the source row itself (linear).
// Positions in `s.x` are relative to first_px.
bool scale_bilinear_down(const Rows& call_rows, const uint8_t* src, int32_t src_stride,
                         int32_t src_height, int32_t first_px, int32_t end_px, uint8_t* dst,
                         int32_t dst_stride, int32_t dst_width, int32_t dst_height, ScaleSteps s,
                         int32_t filter, int32_t bpp) {
    const int32_t span = end_px - first_px;
    const int32_t span_bytes = span * bpp;
    PlanScratch planned(call_rows, bpp, span, dst_width, s.x, s.dx);
    if (!planned.ok()) return false;
    const Rows& rows = planned.with_plan;

    // Blending only the taps the columns read, in one pass, gives the same
    // bytes as blending the whole row pair first. With tap windows it is the
    // quicker form at every ratio; gathered pair by pair it only pays once
    // columns are several pixels apart (from 8 pixels against the 32-byte
    // AVX2 row blend, from 4 against the 16-byte one). Only the two-pass form
    // needs the blended row.
    const int64_t fused_step = (rows.avx2 ? 8 : 4) * kOne;
    const bool fused = rows.plan && (rows.plan->windows || s.dx >= fused_step || s.dx <= -fused_step);
    const bool fused_avx2 = fused && rows.avx2 && rows.plan->windows;
    Scratch scratch(filter == 2 && !fused ? static_cast<size_t>(span_bytes) + 63 : 0);
    if (!scratch.ok()) return false;
    // The AVX2 kernel runs the rows of the plane itself, with the vertical
    // blend (bilinear) or without it (linear: the column filter of each row).
    if (fused_avx2) {
        filter_cols_blend_2rows_plane_avx2(dst, dst_stride, src + static_cast<ptrdiff_t>(first_px) * bpp, src_stride,
                                           src_height, dst_height, s.y, s.dy, filter == 2, rows.plan);
        return true;
    }
    uint8_t* row = scratch.data();
    const int64_t max_y = (static_cast<int64_t>(src_height) - 1) << 16;
    int64_t y = s.y;
    for (int32_t i = 0; i < dst_height; ++i, y += s.dy) {
        if (y > max_y) y = max_y;
        if (y < 0) y = 0;
        const uint8_t* r0 = row_at(src, y >> 16, src_stride) + static_cast<ptrdiff_t>(first_px) * bpp;
        uint8_t* d = row_at(dst, i, dst_stride);
        if (filter == 2 && fused) {
            filter_cols_blend_2rows_plan_ssse3(d, r0, r0 + src_stride, static_cast<int32_t>((y >> 8) & 255), rows.plan);
        } else if (filter == 2) {
            rows.interpolate(row, r0, r0 + src_stride, span_bytes, static_cast<int32_t>((y >> 8) & 255));
            rows.filter_cols(d, row, span, dst_width, s.x, s.dx, bpp);
        } else {
            rows.filter_cols(d, r0, span, dst_width, s.x, s.dx, bpp);
        }
    }
    return true;
}

// Point sampling of whole pixels.
void scale_point(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                 int32_t dst_width, int32_t dst_height, ScaleSteps s, int32_t bpp) {
    int64_t y = s.y;
    for (int32_t i = 0; i < dst_height; ++i, y += s.dy) {
        const uint8_t* r = row_at(src, y >> 16, src_stride);
        uint8_t* d = row_at(dst, i, dst_stride);
        int64_t x = s.x;
        if (bpp == 1) {
            for (int32_t j = 0; j < dst_width; ++j, x += s.dx) d[j] = r[x >> 16];
        } else {
            for (int32_t j = 0; j < dst_width; ++j, x += s.dx)
                std::memcpy(d + j * bpp, r + (x >> 16) * bpp, static_cast<size_t>(bpp));
        }
    }
}

// 2:1 reduction of whole pixels of a packed image, from source row
// `first_row` down by `row_step` rows per destination row. The box's second
// row is the last row again when there is no row below (a bilinear step of 0
// from a 1-row image).
void scale_packed_down2(const uint8_t* src, int32_t src_stride, int32_t src_height, int64_t first_row,
                        int32_t row_step, uint8_t* dst, int32_t dst_stride, int32_t dst_width,
                        int32_t dst_height, int32_t bpp, int32_t filter) {
    const int32_t vec = bpp == 4 ? dst_width & ~3 : 0;
    for (int32_t i = 0; i < dst_height; ++i) {
        const int64_t r = first_row + static_cast<int64_t>(i) * row_step;
        const uint8_t* r0 = row_at(src, r, src_stride);
        const uint8_t* r1 = r + 1 < src_height ? r0 + src_stride : r0;
        uint8_t* d = row_at(dst, i, dst_stride);
        if (vec) down2_packed4_row_sse2(d, r0, r1, vec, filter);
        if (vec < dst_width)
            down2_packed_row_c(d + vec * bpp, r0 + 2 * vec * bpp, r1 + 2 * vec * bpp, dst_width - vec, bpp, filter);
    }
}

// The filter a scaling uses: bilinear becomes linear when the height does
// not change.
int32_t effective_filter(int32_t sh, int32_t dh, int32_t filter) { return filter == 2 && sh == dh ? 1 : filter; }

// Whether scale_plane takes its downscaling case (6) with filter 1 or 2.
bool scales_down(int32_t sw, int32_t sh, int32_t dw, int32_t dh, int32_t filter) {
    const int32_t f = effective_filter(sh, dh, filter);
    return (f == 1 || f == 2) && sw != dw && !(sw == 2 * dw && sh == 2 * dh) && sh >= dh;
}

}  // namespace

ScaleSteps scale_slope(int32_t src_width, int32_t src_height, int32_t dst_width, int32_t dst_height,
                       int32_t filter) {
    const int64_t sw = src_width, sh = src_height, dw = dst_width, dh = dst_height;
    ScaleSteps s{};
    if (filter == 2) {
        if (dw <= sw) {
            s.dx = (sw << 16) / dw;
            s.x = (s.dx >> 1) - 32768;  // centre the 2-tap filter
        } else {
            s.dx = ((sw << 16) - 65537) / (dw - 1);  // last column lands on the last pixel
            s.x = 0;
        }
        if (dh <= sh) {
            s.dy = (sh << 16) / dh;
            s.y = (s.dy >> 1) - 32768;
        } else {
            s.dy = ((sh << 16) - 65537) / (dh - 1);
            s.y = 0;
        }
    } else {
        s.dx = (sw << 16) / dw;
        s.dy = (sh << 16) / dh;
        s.x = s.dx >> 1;
        s.y = s.dy >> 1;
    }
    return s;
}

bool scale_plane(const uint8_t* src, int32_t src_stride, int32_t src_width, int32_t src_height,
                 uint8_t* dst, int32_t dst_stride, int32_t dst_width, int32_t dst_height,
                 int32_t filter) {
    const Rows rows{cpu_has_ssse3(), cpu_has_avx2_fma(), nullptr};
    const int32_t sw = src_width, sh = src_height, dw = dst_width, dh = dst_height;

    // 1. Same size: a copy.
    if (sw == dw && sh == dh) {
        copy_plane(src, src_stride, dst, dst_stride, dw, dh);
        return true;
    }
    // 2. No vertical change: bilinear becomes linear.
    filter = effective_filter(sh, dh, filter);

    // 3. Same width: vertical scaling only.
    if (sw == dw) {
        const int64_t dy = (static_cast<int64_t>(sh) << 16) / dh;
        scale_vertical(rows, src, src_stride, sh, dst, dst_stride, dw, dh, 0, dy, filter);
        return true;
    }
    // 4. Exactly half in both directions.
    if (sw == 2 * dw && sh == 2 * dh) {
        const int32_t vec = dw & ~15;
        for (int32_t i = 0; i < dh; ++i) {
            const uint8_t* r0 = row_at(src, 2 * static_cast<int64_t>(i), src_stride);
            const uint8_t* r1 = r0 + src_stride;
            uint8_t* d = row_at(dst, i, dst_stride);
            if (filter == 0) {
                if (vec) down2_point_row_sse2(d, r1, vec);
                if (vec < dw) down2_point_row_c(d + vec, r1 + 2 * vec, dw - vec);
            } else if (filter == 1) {
                if (vec) down2_linear_row_sse2(d, r0, vec);
                if (vec < dw) down2_linear_row_c(d + vec, r0 + 2 * vec, dw - vec);
            } else {
                if (vec) down2_box_row_sse2(d, r0, r1, vec);
                if (vec < dw) down2_box_row_c(d + vec, r0 + 2 * vec, r1 + 2 * vec, dw - vec);
            }
        }
        return true;
    }
    const ScaleSteps s = scale_slope(sw, sh, dw, dh, filter);
    // 5. and 6. Interpolating up- or downscaling.
    if (filter == 1 || filter == 2) {
        if (sh < dh) return scale_bilinear_up(rows, src, src_stride, sw, sh, dst, dst_stride, dw, dh, s, filter, 1);
        return scale_bilinear_down(rows, src, src_stride, sh, 0, sw, dst, dst_stride, dw, dh, s, filter, 1);
    }
    // 7. Point sampling.
    scale_point(src, src_stride, dst, dst_stride, dw, dh, s, 1);
    return true;
}

int32_t scale_i420(const uint8_t* src_y, int32_t src_stride_y, const uint8_t* src_u,
                   int32_t src_stride_u, const uint8_t* src_v, int32_t src_stride_v,
                   int32_t src_width, int32_t src_height, uint8_t* dst_y, int32_t dst_stride_y,
                   uint8_t* dst_u, int32_t dst_stride_u, uint8_t* dst_v, int32_t dst_stride_v,
                   int32_t dst_width, int32_t dst_height, int32_t filter) {
    if (!src_y || !src_u || !src_v || !dst_y || !dst_u || !dst_v) return -1;
    if (src_width <= 0 || src_width > 32768 || src_height <= 0 || src_height > 32768) return -1;
    if (dst_width <= 0 || dst_height <= 0 || filter < 0 || filter > 2) return -1;
    const int32_t sw2 = (src_width + 1) / 2, sh2 = (src_height + 1) / 2;
    const int32_t dw2 = (dst_width + 1) / 2, dh2 = (dst_height + 1) / 2;
    if (!scale_plane(src_y, src_stride_y, src_width, src_height, dst_y, dst_stride_y, dst_width,
                     dst_height, filter))
        return -1;
    // The chroma planes share their geometry: with the AVX2 one-pass
    // downscale they share one column plan, made once.
    const Rows rows{cpu_has_ssse3(), cpu_has_avx2_fma(), nullptr};
    if (rows.avx2 && rows.ssse3 && scales_down(sw2, sh2, dw2, dh2, filter)) {
        const int32_t f = effective_filter(sh2, dh2, filter);
        const ScaleSteps s = scale_slope(sw2, sh2, dw2, dh2, f);
        PlanScratch planned(rows, 1, sw2, dw2, s.x, s.dx);
        if (!planned.ok()) return -1;
        const ColumnPlan* plan = planned.with_plan.plan;
        if (plan && plan->windows) {
            filter_cols_blend_2rows_plane_avx2(dst_u, dst_stride_u, src_u, src_stride_u, sh2, dh2, s.y, s.dy, f == 2,
                                               plan);
            filter_cols_blend_2rows_plane_avx2(dst_v, dst_stride_v, src_v, src_stride_v, sh2, dh2, s.y, s.dy, f == 2,
                                               plan);
            return 0;
        }
    }
    if (!scale_plane(src_u, src_stride_u, sw2, sh2, dst_u, dst_stride_u, dw2, dh2, filter) ||
        !scale_plane(src_v, src_stride_v, sw2, sh2, dst_v, dst_stride_v, dw2, dh2, filter))
        return -1;
    return 0;
}

int32_t scale_packed(const uint8_t* src, int32_t src_stride, int32_t src_width, int32_t src_height,
                     uint8_t* dst, int32_t dst_stride, int32_t dst_width, int32_t dst_height,
                     int32_t bpp, int32_t filter) {
    if (!src || !dst || (bpp != 3 && bpp != 4)) return -1;
    if (src_width <= 0 || src_width >= 32768 || src_height <= 0 || src_height >= 32768) return -1;
    if (dst_width <= 0 || dst_height <= 0 || filter < 0 || filter > 2) return -1;
    const Rows rows{cpu_has_ssse3(), cpu_has_avx2_fma(), nullptr};
    const int32_t sw = src_width, sh = src_height, dw = dst_width, dh = dst_height;

    // 1. Steps; no vertical change turns bilinear into linear.
    ScaleSteps s = scale_slope(sw, sh, dw, dh, filter);
    filter = effective_filter(sh, dh, filter);

    // 2. Whole-number steps.
    bool point = false;
    if (((s.dx | s.dy) & 0xffff) == 0) {
        const int64_t dxi = s.dx >> 16, dyi = s.dy >> 16;
        if (dxi % 2 == 0 && dyi % 2 == 0 && dxi == 2) {
            // Starts at pixel 0 in every mode and at row 1 unless bilinear.
            const int64_t px = (s.x >> 16) - (filter == 2 ? 0 : 1);
            scale_packed_down2(src + px * bpp, src_stride, sh, s.y >> 16, static_cast<int32_t>(dyi), dst, dst_stride,
                               dw, dh, bpp, filter);
            return 0;
        }
        if (dxi % 2 == 1 && dyi % 2 == 1) {
            if (dxi == 1 && dyi == 1) {
                for (int32_t i = 0; i < dh; ++i)
                    std::memcpy(row_at(dst, i, dst_stride),
                                row_at(src, (s.y >> 16) + i, src_stride) + (s.x >> 16) * bpp,
                                static_cast<size_t>(dw) * bpp);
                return 0;
            }
            if (dxi == 1)
                filter = 0;
            else
                point = true;
        }
    }
    if (!point) {
        // 3. Same width at a whole pixel: vertical scaling.
        if (s.dx == kOne && (s.x & 0xffff) == 0) {
            scale_vertical(rows, row_at(src, 0, src_stride) + (s.x >> 16) * bpp, src_stride, sh, dst,
                           dst_stride, dw * bpp, dh, s.y, s.dy, filter);
            return 0;
        }
        // 4. Interpolating up- or downscaling.
        if (filter != 0) {
            bool ok;
            if (s.dy < kOne) {
                ok = scale_bilinear_up(rows, src, src_stride, sw, sh, dst, dst_stride, dw, dh, s, filter, bpp);
            } else {
                // Only the pixels the destination reaches are blended.
                const int64_t first_px = (s.x >> 18) * 4;
                int64_t end_px = (((s.dx * (dw - 1) + s.x) >> 16) + 5) & ~int64_t(3);
                if (end_px > sw) end_px = sw;
                ScaleSteps rel = s;
                rel.x = s.x & 0x3ffff;
                ok = scale_bilinear_down(rows, src, src_stride, sh, static_cast<int32_t>(first_px),
                                         static_cast<int32_t>(end_px), dst, dst_stride, dw, dh, rel, filter, bpp);
            }
            return ok ? 0 : -1;
        }
    }
    // 5. Point sampling of whole pixels.
    scale_point(src, src_stride, dst, dst_stride, dw, dh, s, bpp);
    return 0;
}

}  // namespace TAVRO_IMAGE
