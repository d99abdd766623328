// Scalers against a per-pixel model of the same fixed-point formulas written
// here, on both row choices, with odd sizes, wide strides, every filter and
// canary-guarded destinations; plus the exact values the inspector relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "image/scale.h"
#include "image/scale_row.h"
#include "image_test_util.h"

namespace {

using namespace TAVRO_IMAGE;
using tavro_image_test::Plane;
using tavro_image_test::image_levels;
using tavro_test::CpuLevel;
using tavro_test::ScopedCpuLevel;

// The SSSE3 column rows through a plan made for the call, as the scaler does.
struct PlannedCols {
    // `wide`: a plan for the AVX2 kernels, which may use wide windows.
    PlannedCols(int32_t src_width, int32_t count, int64_t x, int64_t dx, bool wide = false)
        : storage(column_plan_bytes(count) + 16) {
        // The storage address is rounded up to a multiple of 16: an address ending in 9 moves up
        // by 7. The shift is at most 15 bytes, which the 16 spare bytes allocated above cover, so
        // column_plan_bytes(count) bytes still fit behind p.
        uint8_t* p = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(storage.data()) + 15) & ~uintptr_t(15));
        make_column_plan(&plan, p, src_width, count, x, dx, wide);
    }
    // Holds the memory that make_column_plan is given to work in. It is a member, not a local, so
    // that it lives as long as the plan; keep the whole object alive while a kernel uses the plan.
    std::vector<uint8_t> storage;
    ColumnPlan plan;
};

// ---- the model -------------------------------------------------------------

struct Steps {
    // Start position and step per destination pixel, in source pixels as 16.16 fixed point: 65536
    // is one whole pixel. They are 64-bit because one step can reach 2^31 (32768 pixels reduced to
    // one).
    int64_t x, y, dx, dy;
};

// Filter 2 aligns pixel centres when reducing: 640 to 224 gives dx = 41943040 / 224 = 187245 and x
// = 93622 - 32768 = 60854. When enlarging it starts at 0 and spreads the columns so that the last
// one falls just short of the last pixel's position. The divisor dw - 1 cannot be 0 there, since
// dw > sw >= 1.
Steps model_slope(int64_t sw, int64_t sh, int64_t dw, int64_t dh, int filter) {
    Steps s;
    if (filter == 2) {
        if (dw <= sw) { s.dx = (sw << 16) / dw; s.x = (s.dx >> 1) - 32768; }
        else { s.dx = ((sw << 16) - 65537) / (dw - 1); s.x = 0; }
        if (dh <= sh) { s.dy = (sh << 16) / dh; s.y = (s.dy >> 1) - 32768; }
        else { s.dy = ((sh << 16) - 65537) / (dh - 1); s.y = 0; }
    } else {
        // The other filters start half a step in, without taking off half a pixel. At 2:1 this
        // makes x exactly 1.0, so point sampling picks the second pixel of each pair.
        s.dx = (sw << 16) / dw; s.dy = (sh << 16) / dh; s.x = s.dx >> 1; s.y = s.dy >> 1;
    }
    return s;
}

// The upper bound is applied last, so it wins if the bounds ever cross.
int64_t clampi(int64_t v, int64_t lo, int64_t hi) { return std::min(hi, std::max(lo, v)); }

// Blend with weights out of 256, rounded to nearest: (0, 255) at f = 128 gives (32640 + 128) >> 8
// = 128. Since f stops at 255, b is never reached in full: the same pair at 255 gives 254. Equal
// inputs come back unchanged, unlike in the 7-bit column blend.
int blend(int a, int b, int f) { return f == 0 ? a : (a * (256 - f) + b * f + 128) >> 8; }

// One channel of the source row `row` (pixel stride bpp, `width` pixels).
struct Row {
    const uint8_t* p;
    int64_t width;
    int bpp;
    // Clamping the pixel index repeats the edge pixels, so a tap left of the row or past its end
    // reads pixel 0 or width - 1 of the same channel. The scalers' column taps are held to this
    // same rule.
    int at(int64_t px, int c) const { return p[clampi(px, 0, width - 1) * bpp + c]; }
};

// Column j of a filtered row for `bpp`-byte pixels, as the library defines it.
int model_col(const Row& r, int64_t j, int64_t x, int64_t dx, int64_t dw, int c) {
    // The shift floors negative positions too: p = -1 gives pixel -1 and fraction 127/128, and
    // both taps then clamp to pixel 0. Working from j * dx in 64 bits avoids overflow with the
    // largest steps.
    const int64_t p = x + j * dx;
    const int a = r.at(p >> 16, c), b = r.at((p >> 16) + 1, c);
    // The top 7 of the 16 fraction bits; the lower 9 are dropped, so positions less than 1/128 of
    // a pixel apart can give the same weight.
    const int f7 = static_cast<int>((p >> 9) & 127);
    // For 1-byte pixels only whole blocks of 8 columns use the 7-bit blend; the remaining dw % 8
    // use the full 16-bit fraction. With dw = 20, columns 16 to 19 take this branch. The two forms
    // differ even at fraction 0, where a = 200 stays 200 here but becomes 198 in a block.
    if (r.bpp == 1 && j >= dw - dw % 8) return a + (((b - a) * static_cast<int>(p & 65535)) >> 16);
    if (r.bpp == 3) {
        // 3-byte pixels are filtered in pairs with a 6-bit fraction, and at least one pixel is
        // left for the last form below. dw = 5 gives 4 paired columns and 1 last; dw = 224 gives
        // 222 paired and 2 last.
        if (j < 2 * ((dw - 1) / 2)) {
            const int f6 = static_cast<int>((p & 65535) >> 10);
            return (a * (64 - f6) + b * f6 + 32) >> 6;
        }
        // The last one or two 3-byte pixels use a 7-bit fraction with rounding and start from a,
        // so equal taps keep their value: 128 + ((0 + 64) >> 7) = 128.
        return a + ((f7 * (b - a) + 64) >> 7);
    }
    // The weights add up to 127, not 128, and nothing is rounded, so even a flat area darkens: 128
    // becomes 128 * 127 >> 7 = 127. Used for all columns of 4-byte pixels and for the 8-column
    // blocks of 1-byte pixels.
    return (a * (127 - f7) + b * f7) >> 7;
}

// A source image: sw x sh pixels of bpp bytes, rows `stride` apart.
struct Src {
    const uint8_t* p;
    int stride, sw, sh, bpp;
    // Clamping the row index lets the callers ask for row r + 1 at the bottom edge: they get the
    // last row again, and blending a row with itself changes nothing.
    Row row(int64_t i) const { return {p + clampi(i, 0, sh - 1) * stride, sw, bpp}; }
};

// Vertical blend of rows r and r + 1 filtered at column j, or the column of
// one row blended: the two orders of the bilinear paths.
using Out = std::vector<uint8_t>;

// Enlarging filters the columns of both rows first and blends the two results afterwards.
// model_down works the other way round; because each stage rounds to whole bytes, swapping the
// order would change the output.
void model_up(const Src& s, Out& out, int dw, int dh, Steps st, int filter) {
    const int64_t max_y = (static_cast<int64_t>(s.sh) - 1) << 16;
    int64_t y = std::min(st.y, max_y), last = y >> 16;
    for (int i = 0; i < dh; ++i, y += st.dy) {
        // The limit is applied only when y enters a new source row. Inside the last row y may run
        // past max_y, which is harmless because the row below is clamped to the same row. Once
        // limited, y carries on from max_y rather than from its old value.
        if ((y >> 16) != last) {
            if (y > max_y) y = max_y;
            last = y >> 16;
        }
        const Row a = s.row(last), b = s.row(last + 1);
        for (int j = 0; j < dw; ++j)
            for (int c = 0; c < s.bpp; ++c) {
                const int ca = model_col(a, j, st.x, st.dx, dw, c), cb = model_col(b, j, st.x, st.dx, dw, c);
                // Filter 1 takes the column-filtered row at floor(y) and ignores the vertical
                // fraction; otherwise bits 8 to 15 of y give the weight of the row below.
                out[(static_cast<size_t>(i) * dw + j) * s.bpp + c] =
                    static_cast<uint8_t>(filter == 1 ? ca : blend(ca, cb, static_cast<int>((y >> 8) & 255)));
            }
    }
}

// Reducing blends two whole source rows into tmp first and then filters the columns of that one
// row. The blended bytes are already rounded to 8 bits before the column filter sees them, as in
// the one-pass kernels tested further down.
void model_down(const Src& s, Out& out, int dw, int dh, Steps st, int filter) {
    const int64_t max_y = (static_cast<int64_t>(s.sh) - 1) << 16;
    int64_t y = st.y;
    std::vector<uint8_t> tmp(static_cast<size_t>(s.sw) * s.bpp);
    for (int i = 0; i < dh; ++i, y += st.dy) {
        // No lower limit is needed: the callers come here only with dy of at least one row, so the
        // start position is never negative.
        y = std::min(y, max_y);
        const Row r0 = s.row(y >> 16), r1 = s.row((y >> 16) + 1);
        // With filter 1 the fraction is forced to 0, so tmp becomes a plain copy of the upper row
        // and only the columns are filtered.
        const int f = filter == 2 ? static_cast<int>((y >> 8) & 255) : 0;
        for (int k = 0; k < s.sw * s.bpp; ++k) tmp[k] = static_cast<uint8_t>(blend(r0.p[k], r1.p[k], f));
        const Row t{tmp.data(), s.sw, s.bpp};
        for (int j = 0; j < dw; ++j)
            for (int c = 0; c < s.bpp; ++c)
                out[(static_cast<size_t>(i) * dw + j) * s.bpp + c] = static_cast<uint8_t>(model_col(t, j, st.x, st.dx, dw, c));
    }
}

// Scales in height only, so the row is treated as plain bytes and the pixel size matters just for
// the x_px offset. No column filter runs, which keeps flat areas exact.
void model_vertical(const Src& s, Out& out, int row_bytes, int dh, int64_t x_px, int64_t y, int64_t dy, int filter) {
    // The limit lies one unit below the last row, so the lower row is always a real one. For 300
    // rows it is (299 << 16) - 1: row 298 blended with row 299 at f = 255. A single row has
    // nothing below it, and y is held at 0.
    const int64_t max_y = s.sh > 1 ? ((static_cast<int64_t>(s.sh) - 1) << 16) - 1 : 0;
    for (int i = 0; i < dh; ++i, y += dy) {
        y = clampi(y, 0, max_y);
        const uint8_t* r0 = s.row(y >> 16).p + x_px * s.bpp;
        const uint8_t* r1 = s.row((y >> 16) + 1).p + x_px * s.bpp;
        const int f = filter ? static_cast<int>((y >> 8) & 255) : 0;
        for (int k = 0; k < row_bytes; ++k) out[static_cast<size_t>(i) * row_bytes + k] = static_cast<uint8_t>(blend(r0[k], r1[k], f));
    }
}

// No clamping is needed here. The last column sits at (dw - 1) * dx + dx / 2 at most, which is
// below dw * dx, and dx was rounded down so that dw * dx <= sw << 16. The same holds for rows.
void model_point(const Src& s, Out& out, int dw, int dh, Steps st) {
    for (int i = 0; i < dh; ++i)
        for (int j = 0; j < dw; ++j)
            for (int c = 0; c < s.bpp; ++c)
                out[(static_cast<size_t>(i) * dw + j) * s.bpp + c] =
                    s.p[((st.y + i * st.dy) >> 16) * s.stride + ((st.x + j * st.dx) >> 16) * s.bpp + c];
}

// Chooses the path for a 1-byte plane in the order copy, height only, exact half, then general.
// The order matters: each special path rounds differently from the general one and would be hidden
// if tested later. The result is tightly packed, dw bytes per row.
Out model_scale_plane(const Src& s, int dw, int dh, int filter) {
    Out out(static_cast<size_t>(dw) * dh);
    const int sw = s.sw, sh = s.sh;
    if (sw == dw && sh == dh) {
        for (int i = 0; i < dh; ++i) std::copy(s.p + i * s.stride, s.p + i * s.stride + dw, out.begin() + i * dw);
        return out;
    }
    // This must come before model_slope: once the filter is 1, the columns start at dx / 2 instead
    // of dx / 2 - 0.5. The packed model makes the same change only after computing its steps, so
    // the two give different columns for equal heights.
    if (filter == 2 && sh == dh) filter = 1;
    if (sw == dw) {
        // The start is y = 0 for all filters, not the half step that model_slope would give, so
        // the first output row is source row 0 unchanged.
        model_vertical(s, out, dw, dh, 0, 0, (static_cast<int64_t>(sh) << 16) / dh, filter);
        return out;
    }
    // Exact halves work on 2 x 2 blocks: filter 0 takes the lower right byte, filter 1 averages
    // the upper pair and filter 2 averages all four, rounded. For the block 10, 20 / 30, 41 these
    // give 41, 15 and (101 + 2) >> 2 = 25.
    if (sw == 2 * dw && sh == 2 * dh) {
        for (int i = 0; i < dh; ++i)
            for (int k = 0; k < dw; ++k) {
                const uint8_t* a = s.p + 2 * i * s.stride + 2 * k;
                const uint8_t* b = a + s.stride;
                out[i * dw + k] = static_cast<uint8_t>(filter == 0 ? b[1] : filter == 1 ? (a[0] + a[1] + 1) >> 1
                                                                                        : (a[0] + a[1] + b[0] + b[1] + 2) >> 2);
            }
        return out;
    }
    const Steps st = model_slope(sw, sh, dw, dh, filter);
    // Equal heights go to model_down with filter 1, where the vertical fraction is 0, so each
    // source row is used as it is.
    if (filter != 0 && sh < dh) model_up(s, out, dw, dh, st, filter);
    else if (filter != 0) model_down(s, out, dw, dh, st, filter);
    else model_point(s, out, dw, dh, st);
    return out;
}

// Chooses the path for 3- and 4-byte pixels from the computed steps rather than from the sizes.
// Both steps whole is tried first, then same width, then the general filters; point sampling takes
// what is left.
Out model_scale_packed(const Src& s, int dw, int dh, int filter) {
    const int bpp = s.bpp, sw = s.sw, sh = s.sh;
    Out out(static_cast<size_t>(dw) * dh * bpp);
    Steps st = model_slope(sw, sh, dw, dh, filter);
    if (filter == 2 && sh == dh) filter = 1;
    bool point = false;
    // True only when neither step has a fraction. A step of -1, from one source row enlarged to
    // two with filter 2, has all its low bits set and does not pass.
    if (((st.dx | st.dy) & 0xffff) == 0) {
        const int64_t dxi = st.dx >> 16, dyi = st.dy >> 16;
        // An even row step includes 0: one row enlarged to five with filter 2 gives dy = -1 / 4 =
        // 0, and all five output rows are then made from row 0.
        if (dxi == 2 && dyi % 2 == 0) {
            // Both start conventions lead to the left pixel of the pair: x is 1.0 for filters 0
            // and 1, less 1, and 0.5 for filter 2, which floors to 0. Rows get no such correction,
            // so at 2:1 filter 1 averages the lower row of each pair, whereas the 1-byte model
            // averages the upper one.
            const int64_t r = st.y >> 16, px = (st.x >> 16) - (filter == 2 ? 0 : 1);
            for (int i = 0; i < dh; ++i)
                for (int k = 0; k < dw; ++k)
                    for (int c = 0; c < bpp; ++c) {
                        const uint8_t* a = s.p + (r + i * dyi) * s.stride + (px + 2 * k) * bpp + c;
                        const uint8_t* b = r + i * dyi + 1 < sh ? a + s.stride : a;  // no row below: the row itself
                        out[(static_cast<size_t>(i) * dw + k) * bpp + c] = static_cast<uint8_t>(
                            filter == 0 ? a[bpp] : filter == 1 ? (a[0] + a[bpp] + 1) >> 1 : (a[0] + a[bpp] + b[0] + b[bpp] + 2) >> 2);
                    }
            return out;
        }
        if (dxi % 2 == 1 && dyi % 2 == 1) {
            // Steps of exactly one in both directions mean equal sizes. The start positions floor
            // to 0 for all filters, so this is a plain copy.
            if (dxi == 1 && dyi == 1) {
                for (int i = 0; i < dh; ++i)
                    for (int k = 0; k < dw * bpp; ++k)
                        out[static_cast<size_t>(i) * dw * bpp + k] = s.p[((st.y >> 16) + i) * s.stride + (st.x >> 16) * bpp + k];
                return out;
            }
            // Same width with an odd row step: the row centres fall on whole rows, so no blend is
            // wanted. 9 rows to 3 with filter 2 start at y = 1.5 - 0.5 = 1.0 and take rows 1, 4
            // and 7. For other odd steps the pixel centres fit in both directions, and point
            // sampling avoids the loss of the 7-bit blend.
            if (dxi == 1) filter = 0;
            else point = true;
        }
    }
    // The start must be whole as well. Filter 2 starts at x = 0 for equal widths, but filters 0
    // and 1 start at 0.5; filter 1 therefore goes on to the column filter and blends neighbouring
    // pixels even though the width is unchanged.
    if (!point && st.dx == 65536 && (st.x & 0xffff) == 0) {
        model_vertical(s, out, dw * bpp, dh, st.x >> 16, st.y, st.dy, filter);
        return out;
    }
    if (!point && filter != 0) {
        // A step below one row means enlarging. Equal heights give exactly 65536 and go to
        // model_down, with the filter already reduced to 1.
        if (st.dy < 65536) model_up(s, out, dw, dh, st, filter);
        else model_down(s, out, dw, dh, st, filter);
        return out;
    }
    model_point(s, out, dw, dh, st);
    return out;
}

::testing::AssertionResult plane_equals(const Out& want, const Plane& got, int row_bytes, int rows, const std::string& what) {
    // The expected image has no padding while the plane has a stride, so the two are indexed
    // differently. The scan stops at the first difference, and the name passed in identifies the
    // case in the message.
    for (int i = 0; i < rows; ++i)
        for (int k = 0; k < row_bytes; ++k)
            if (want[static_cast<size_t>(i) * row_bytes + k] != got.row(i)[k])
                return ::testing::AssertionFailure() << what << ": row " << i << " byte " << k << " expected "
                                                     << int(want[static_cast<size_t>(i) * row_bytes + k]) << " got "
                                                     << int(got.row(i)[k]);
    return ::testing::AssertionSuccess();
}

struct Case {
    int sw, sh, dw, dh;
};
// Down- and upscaling, odd sizes, same width / same height, exact halves,
// widths either side of the 8- and 16-column blocks.
const Case kCases[] = {
    {640, 480, 224, 224}, {448, 448, 224, 224}, {224, 300, 224, 224}, {300, 224, 224, 224},  // inspector-like
    {37, 29, 16, 15}, {33, 17, 11, 9}, {16, 16, 31, 33}, {5, 3, 17, 12}, {1, 1, 2, 2}, {1, 7, 9, 3},
    {7, 1, 3, 5}, {20, 20, 10, 10}, {34, 18, 17, 9}, {40, 8, 40, 13}, {9, 40, 9, 7}, {13, 11, 13, 11},
    {64, 4, 7, 4}, {3, 64, 24, 8}, {100, 60, 41, 39}, {24, 24, 8, 8}, {12, 12, 36, 36}, {2, 2, 1, 1},
    {1280, 720, 224, 224}, {1920, 1080, 224, 224}, {203, 97, 23, 13}, {161, 40, 37, 9},  // columns >= 4 px apart
    {333, 251, 224, 224}, {59, 7, 40, 5},     // block taps within one 16-byte load
    {990, 50, 224, 20}, {143, 9, 33, 4},      // taps 30..33 bytes apart: one or two loads, or pair by pair
    {64, 9, 8, 3}, {63, 9, 8, 3}, {127, 5, 16, 4},  // columns just at and below 8 px apart
};

std::string case_name(const Case& c, int filter) {
    return std::to_string(c.sw) + "x" + std::to_string(c.sh) + "->" + std::to_string(c.dw) + "x" +
           std::to_string(c.dh) + " filter " + std::to_string(filter);
}

class ScaleLevels : public ::testing::TestWithParam<CpuLevel> {
protected:
    // The level is checked before the test body, so on a machine without it the vector code is
    // never entered.
    void SetUp() override { TAVRO_REQUIRE_CPU_LEVEL(GetParam()); }
};

// ---- random images against the model --------------------------------------

TEST_P(ScaleLevels, I420MatchesModel) {
    // The chosen level holds while this object is alive, so it has to be created before the first
    // scaler call and kept to the end of the test.
    ScopedCpuLevel level(GetParam());
    // A fixed seed gives the same pixels on each run, so a failing case can be repeated.
    std::mt19937 rng(7767517);
    for (const Case& c : kCases)
        for (int filter = 0; filter <= 2; ++filter) {
            // Chroma sizes round up: 37 x 29 has 19 x 15 chroma, and 16 x 15 has 8 x 8. As a
            // result a frame that is halved exactly, 34 x 18 to 17 x 9, has chroma going from 17 x
            // 9 to 9 x 5, which takes the general path.
            const int csw = (c.sw + 1) / 2, csh = (c.sh + 1) / 2, cdw = (c.dw + 1) / 2, cdh = (c.dh + 1) / 2;
            // Each plane has its own padding, in the source as well as the destination, so using
            // one plane's stride for another gives wrong bytes instead of passing by luck.
            Plane sy(c.sw, c.sh, 5), su(csw, csh, 3), sv(csw, csh, 9);
            sy.randomize(rng);
            su.randomize(rng);
            sv.randomize(rng);
            Plane dy(c.dw, c.dh, 6), du(cdw, cdh, 2), dv(cdw, cdh, 11);
            ASSERT_EQ(0, scale_i420(sy.data(), sy.stride, su.data(), su.stride, sv.data(), sv.stride, c.sw, c.sh,
                                    dy.data(), dy.stride, du.data(), du.stride, dv.data(), dv.stride, c.dw, c.dh,
                                    filter));
            const std::string what = case_name(c, filter);
            // The three planes are modelled independently, each with its own sizes, so the path is
            // chosen per plane and not once for the frame.
            ASSERT_TRUE(plane_equals(model_scale_plane({sy.data(), sy.stride, c.sw, c.sh, 1}, c.dw, c.dh, filter), dy,
                                     c.dw, c.dh, what + " Y"));
            ASSERT_TRUE(plane_equals(model_scale_plane({su.data(), su.stride, csw, csh, 1}, cdw, cdh, filter), du, cdw,
                                     cdh, what + " U"));
            ASSERT_TRUE(plane_equals(model_scale_plane({sv.data(), sv.stride, csw, csh, 1}, cdw, cdh, filter), dv, cdw,
                                     cdh, what + " V"));
            ASSERT_TRUE(dy.check_margins() && du.check_margins() && dv.check_margins()) << what;
        }
}

TEST_P(ScaleLevels, PackedMatchesModel) {
    ScopedCpuLevel level(GetParam());
    std::mt19937 rng(1234);
    std::vector<Case> cases(std::begin(kCases), std::end(kCases));
    // Whole-number steps: 2:1 with even rows, odd steps, same width at odd dy.
    cases.insert(cases.end(), {{16, 16, 8, 8}, {16, 24, 8, 6}, {18, 9, 6, 3}, {9, 9, 3, 3}, {8, 9, 8, 3},
                               {12, 10, 6, 5}, {6, 6, 6, 6}, {15, 15, 5, 5},
                               {5, 1, 5, 2}, {4, 1, 4, 3},    // same width, 1 row: bilinear dy <= 0
                               {8, 1, 4, 3}, {16, 1, 8, 5}}); // half width, 1 row: bilinear dy = 0, dx = 2
    for (int bpp : {3, 4})
        for (const Case& c : cases)
            for (int filter = 0; filter <= 2; ++filter) {
                // Plane counts bytes, not pixels, so the widths are multiplied by bpp here, while
                // scale_packed and the model take pixels.
                Plane src(c.sw * bpp, c.sh, 4);
                src.randomize(rng);
                Plane dst(c.dw * bpp, c.dh, 7);
                ASSERT_EQ(0, scale_packed(src.data(), src.stride, c.sw, c.sh, dst.data(), dst.stride, c.dw, c.dh, bpp, filter));
                const std::string what = case_name(c, filter) + " bpp " + std::to_string(bpp);
                ASSERT_TRUE(plane_equals(model_scale_packed({src.data(), src.stride, c.sw, c.sh, bpp}, c.dw, c.dh, filter),
                                         dst, c.dw * bpp, c.dh, what));
                ASSERT_TRUE(dst.check_margins()) << what;
            }
}

INSTANTIATE_TEST_SUITE_P(Image, ScaleLevels, ::testing::ValuesIn(image_levels()),
                         [](const ::testing::TestParamInfo<CpuLevel>& i) {
                             // Puts the level's name at the end of the test name, so a failure
                             // shows which row choice it belongs to.
                             return std::string(tavro_test::cpu_level_name(i.param));
                         });

// ---- exact values ------------------------------------------------------------

TEST(ScaleExact, InspectorSteps) {
    // Worked from the formulas: 640 * 65536 / 224 = 187245, and half of it, 93622, less 32768 is
    // 60854. For the height, 480 * 65536 / 224 = 140434, and 70217 - 32768 = 37449.
    const ScaleSteps s = scale_slope(640, 480, 224, 224, 2);
    EXPECT_EQ(187245, s.dx);
    EXPECT_EQ(60854, s.x);
    EXPECT_EQ(140434, s.dy);
    EXPECT_EQ(37449, s.y);
    const ScaleSteps up = scale_slope(100, 50, 201, 99, 2);  // upscaling: last column on the last pixel
    // This is 6488063 / 200 = 32440. Column 200 then lies at 6488000, or pixel 98 with fraction
    // 65472 of 65536: almost on pixel 99, with the tap to its right still inside the row.
    EXPECT_EQ(((100 << 16) - 65537) / 200, up.dx);
    EXPECT_EQ(0, up.x);
    const ScaleSteps pt = scale_slope(640, 480, 224, 224, 0);
    EXPECT_EQ(187245, pt.dx);
    EXPECT_EQ(187245 >> 1, pt.x);
}

TEST(ScaleExact, HalfSizeIsRoundedBoxAverage) {
    Plane src(448, 448, 0);
    std::mt19937 rng(8);
    src.randomize(rng);
    Plane dst(224, 224, 3);
    ASSERT_TRUE(scale_plane(src.data(), src.stride, 448, 448, dst.data(), dst.stride, 224, 224, 2));
    for (int i = 0; i < 224; ++i)
        for (int k = 0; k < 224; ++k) {
            // 448 to 224 is an exact half, so output pixel (i, k) depends on nothing but the 2 x 2
            // block at (2i, 2k), and no 7-bit blend is involved.
            const uint8_t* a = src.row(2 * i) + 2 * k;
            const uint8_t* b = src.row(2 * i + 1) + 2 * k;
            ASSERT_EQ((a[0] + a[1] + b[0] + b[1] + 2) >> 2, dst.at(i, k));
        }
}

TEST(ScaleExact, SameSizeCopiesAndSameWidthScalesVertically) {
    std::mt19937 rng(9);
    Plane src(224, 300, 0);
    src.randomize(rng);
    Plane copy(224, 224, 5);
    // Only the first 224 of the 300 source rows are passed, which makes source and destination the
    // same size.
    ASSERT_TRUE(scale_plane(src.data(), src.stride, 224, 224, copy.data(), copy.stride, 224, 224, 2));
    for (int i = 0; i < 224; ++i) ASSERT_TRUE(std::equal(copy.row(i), copy.row(i) + 224, src.row(i)));
    // 224 x 300 -> 224 x 224: rows blended from y = 0 with dy = (300 << 16) / 224.
    Plane v(224, 224, 5);
    ASSERT_TRUE(scale_plane(src.data(), src.stride, 224, 300, v.data(), v.stride, 224, 224, 2));
    const int64_t dy = (300 << 16) / 224;
    for (int i = 0; i < 224; ++i) {
        // No limit on y is needed in this check: dy is 87771, so the last row lies at 223 * 87771
        // = 19572933, which is row 298 plus a fraction, and row 299 exists.
        const int64_t y = i * dy;
        const int f = static_cast<int>((y >> 8) & 255);
        for (int k = 0; k < 224; ++k)
            ASSERT_EQ(blend(src.row(y >> 16)[k], src.row((y >> 16) + 1)[k], f), v.at(i, k)) << i << "," << k;
    }
}

TEST(ScaleExact, SevenBitBlendAtZeroFraction) {
    // (a, b) = (200, 0) at f7 = 0 gives 200 * 127 >> 7 = 198, in 8 columns.
    const uint8_t src[2] = {200, 0};
    uint8_t out[8];
    // Start 0 and step 0 put all eight columns on the first pixel with fraction 0, so only the
    // weight of 127 out of 128 is being tested.
    filter_cols_blend7_c(out, src, 2, 8, 0, 0);
    for (uint8_t b : out) EXPECT_EQ(198, b);
    if (tavro_test::machine_supports(CpuLevel::kSsse3)) {
        // Clears the portable result first; otherwise a vector row that wrote nothing would still
        // pass.
        std::fill(out, out + 8, 0);
        PlannedCols cols(2, 8, 0, 0);
        filter_cols_blend7_plan_ssse3(out, src, &cols.plan);
        for (uint8_t b : out) EXPECT_EQ(198, b);
    }
    // The 16-bit form keeps a at fraction 0.
    filter_cols_blend16_c(out, src, 2, 1, 0, 0);
    EXPECT_EQ(200, out[0]);
}

TEST(ScaleExact, OddDestinationHalvesChromaRoundingUp) {
    Plane sy(64, 64, 0), su(32, 32, 0), sv(32, 32, 0);
    sy.fill_rows(1);
    su.fill_rows(2);
    sv.fill_rows(3);
    // Every chroma byte of the 113 x 113 planes is written (point sampling keeps
    // the values), nothing beyond, with every filter.
    for (int filter = 0; filter <= 2; ++filter) {
        Plane dy(225, 225, 4), du(113, 113, 4), dv(113, 113, 4);
        ASSERT_EQ(0, scale_i420(sy.data(), sy.stride, su.data(), su.stride, sv.data(), sv.stride, 64, 64, dy.data(),
                                dy.stride, du.data(), du.stride, dv.data(), dv.stride, 225, 225, filter));
        for (int i = 0; i < 113; ++i)
            for (int k = 0; k < 113; ++k) {
                // The source planes hold only 1, 2 and 3, so a remaining canary value can only be
                // a byte that was not written.
                ASSERT_NE(tavro_image_test::kCanary, du.at(i, k));
                if (filter == 0) {
                    // Exact values are expected for point sampling only. The other filters may go
                    // through the 7-bit blend, where a flat 2 becomes 2 * 127 >> 7 = 1.
                    ASSERT_EQ(2, du.at(i, k));
                    ASSERT_EQ(3, dv.at(i, k));
                }
            }
        EXPECT_TRUE(du.check_margins() && dv.check_margins() && dy.check_margins()) << "filter " << filter;
    }
}

// ---- argument checks, size limits and mended faults --------------------------

TEST(ScaleChecks, RejectsInvalidArgumentsWritingNothing) {
    std::vector<uint8_t> src(64 * 64, 7);
    struct C {
        const char* what;
        int sw, sh, dw, dh, filter;
        // Replaces the luma source and the packed source by null; the chroma pointers stay valid,
        // so the luma check is tested on its own.
        bool null_src;
    };
    const C cases[] = {
        {"source width 0", 0, 8, 4, 4, 2, false}, {"source height 0", 8, 0, 4, 4, 2, false},
        {"negative source width", -8, 8, 4, 4, 2, false}, {"negative source height", 8, -8, 4, 4, 1, false},
        {"dest width 0", 8, 8, 0, 4, 2, false}, {"negative dest height", 8, 8, 4, -4, 0, false},
        {"filter 3", 8, 8, 4, 4, 3, false}, {"negative filter", 8, 8, 4, 4, -1, false},
        {"null source", 8, 8, 4, 4, 2, true},
    };
    for (const C& c : cases) {
        // The planes start out full of canaries, rows included, so untouched() detects a write
        // anywhere, even one made before a bad argument was noticed.
        Plane dy(8, 8, 0), du(4, 4, 0), dv(4, 4, 0);
        const uint8_t* s = c.null_src ? nullptr : src.data();
        EXPECT_EQ(-1, scale_i420(s, 8, src.data(), 4, src.data(), 4, c.sw, c.sh, dy.data(), 8, du.data(), 4,
                                 dv.data(), 4, c.dw, c.dh, c.filter))
            << c.what;
        EXPECT_TRUE(dy.untouched() && du.untouched() && dv.untouched()) << c.what;
        Plane dp(32, 8, 0);
        EXPECT_EQ(-1, scale_packed(s, 32, c.sw, c.sh, dp.data(), 32, c.dw, c.dh, 4, c.filter)) << c.what;
        EXPECT_TRUE(dp.untouched()) << c.what;
    }
    Plane dp(32, 8, 0);
    EXPECT_EQ(-1, scale_packed(src.data(), 16, 4, 4, dp.data(), 16, 4, 4, 2, 0)) << "2 bytes per pixel";
    // One destination can serve for all three planes, because the call must fail before writing to
    // it.
    EXPECT_EQ(-1, scale_i420(src.data(), 8, nullptr, 4, src.data(), 4, 8, 8, dp.data(), 8, dp.data(), 4, dp.data(), 4,
                             4, 4, 2))
        << "null chroma";
    EXPECT_TRUE(dp.untouched());
}

TEST(ScaleChecks, SizeLimits) {
    // I420: at most 32768 rows or columns; packed: below 32768.
    std::vector<uint8_t> tall(32769, 50), out(16, 0);
    // One buffer with stride 1 stands for all three source planes; the chroma height would be
    // 16385 rows, well within it. The outputs lie 4 bytes apart in the same small buffer.
    EXPECT_EQ(-1, scale_i420(tall.data(), 1, tall.data(), 1, tall.data(), 1, 1, 32769, out.data(), 1, out.data() + 4, 1,
                             out.data() + 8, 1, 1, 1, 2));
    EXPECT_EQ(0, scale_i420(tall.data(), 1, tall.data(), 1, tall.data(), 1, 1, 32768, out.data(), 1, out.data() + 4, 1,
                            out.data() + 8, 1, 1, 1, 2));
    // The width stays 1, so only the vertical blend runs, and it keeps a flat 50 exactly.
    EXPECT_EQ(50, out[0]);
    std::vector<uint8_t> wide(4 * 32768, 9), px(4, 0);
    EXPECT_EQ(-1, scale_packed(wide.data(), 4 * 32768, 32768, 1, px.data(), 4, 1, 1, 4, 1));
    EXPECT_EQ(0, scale_packed(wide.data(), 4 * 32767, 32767, 1, px.data(), 4, 1, 1, 4, 1));
    // The step here is 32767 whole pixels, which is odd, with a row step of 1, so the pixel is
    // point sampled. The 7-bit blend would have given 9 * 127 >> 7 = 8.
    EXPECT_EQ(9, px[0]);
}

// A 32768-pixel row reduced to one column: the step is 2^31, beyond int32.
TEST(ScaleChecks, WidestRowToOneColumnDoesNotOverflow) {
    std::vector<uint8_t> row(32768);
    // i * 7 alone repeats every 256 pixels; adding i / 256 makes those repeats differ, so a
    // position that is wrong by a multiple of 256 usually gives another byte.
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 7 + i / 256);
    for (int filter = 0; filter <= 2; ++filter) {
        uint8_t out[1] = {0};
        ASSERT_TRUE(scale_plane(row.data(), 32768, 32768, 1, out, 1, 1, 1, filter));
        const Out want = model_scale_plane({row.data(), 32768, 32768, 1, 1}, 1, 1, filter);
        EXPECT_EQ(want[0], out[0]) << "filter " << filter;
    }
    // Filter 0 starts at half the step, 2^30, and 2^30 >> 16 is pixel 16384. This checks the value
    // without the model, which could share a mistake with the scaler.
    EXPECT_EQ(row[16384], [&] {
        uint8_t o = 0;
        scale_plane(row.data(), 32768, 32768, 1, &o, 1, 1, 1, 0);
        return o;
    }());
}

// Column taps stay in the row: frames 224 rows high and narrower than 448
// (bilinear becomes linear, x = dx / 2) and a 1-pixel source widened to 2.
TEST(ScaleChecks, ColumnTapsStayInsideTheRow) {
    std::mt19937 rng(77);
    for (int sw : {225, 300, 320, 447}) {
        // Tight rows: pixel sw of one row is pixel 0 of the next, which differs.
        std::vector<uint8_t> src(static_cast<size_t>(sw) * 224);
        for (int i = 0; i < 224; ++i)
            for (int j = 0; j < sw; ++j) src[static_cast<size_t>(i) * sw + j] = static_cast<uint8_t>(j == 0 ? (i % 2 ? 255 : 0) : 128);
        Plane dst(224, 224, 3);
        // Equal heights turn filter 2 into filter 1. For width 225, dx is 65828 and column 223
        // lies at 14712558, which is pixel 224 plus about half. Its right tap would be pixel 225,
        // the first byte of the next row, unless it is clamped.
        ASSERT_TRUE(scale_plane(src.data(), sw, sw, 224, dst.data(), dst.stride, 224, 224, 2));
        // Both taps 128: the 7-bit blend gives 128 * 127 >> 7 = 127, never a
        // blend with the next row's byte 0.
        for (int i = 0; i < 224; ++i) ASSERT_EQ(127, dst.at(i, 223)) << "width " << sw << " row " << i;
        for (int bpp : {3, 4}) {
            std::vector<uint8_t> p(static_cast<size_t>(sw) * bpp * 4, 128);
            // The first pixel of each row is 255 and the rest are 128, so a tap that wraps into
            // the next row pulls the last column away from its flat value.
            for (int i = 0; i < 4; ++i) std::fill_n(p.begin() + static_cast<size_t>(i) * sw * bpp, bpp, 255);
            Plane d(224 * bpp, 4, 3);
            ASSERT_EQ(0, scale_packed(p.data(), sw * bpp, sw, 4, d.data(), d.stride, 224, 4, bpp, 2));
            for (int i = 0; i < 4; ++i)
                for (int c = 0; c < bpp; ++c)  // 4 bytes: 7-bit blend; 3 bytes: the rounded last-pixel form
                    ASSERT_EQ(bpp == 4 ? 127 : 128, d.row(i)[223 * bpp + c]) << "bpp " << bpp;
        }
    }
    // 1 pixel -> 2 columns: the bilinear step is -1 and the second column sits at -1.
    uint8_t one[3] = {0, 90, 0};  // the pixel is one[1]
    for (int filter = 1; filter <= 2; ++filter) {
        uint8_t out[2] = {0, 0};
        ASSERT_TRUE(scale_plane(one + 1, 1, 1, 1, out, 2, 2, 1, filter));
        EXPECT_EQ(90, out[0]);
        // With two columns there is no full block of 8, so both use the 16-bit form, which keeps
        // equal taps exact: 90 stays 90. A read on either side of the pixel would mix in a 0.
        EXPECT_EQ(90, out[1]);
        uint8_t px[4] = {90, 91, 92, 93};
        uint8_t po[8] = {};
        ASSERT_EQ(0, scale_packed(px, 4, 1, 1, po, 8, 2, 1, 4, filter));
        // Here the 4-byte blend loses a little, as 90 * 127 >> 7 is 89. The second pixel starts at
        // po[4]; whatever its fraction, both taps carry the same value, so only the sum of the
        // weights matters.
        for (int c = 0; c < 4; ++c) EXPECT_EQ((px[c] * 127) >> 7, po[4 + c]);  // both taps on the one pixel
    }
}

// ---- vector rows against portable rows --------------------------------------

TEST(ScaleRows, VectorRowsMatchPortableRows) {
    std::mt19937 rng(31);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> a(512), b(512);
    for (auto& v : a) v = static_cast<uint8_t>(byte(rng));
    for (auto& v : b) v = static_cast<uint8_t>(byte(rng));
    for (int n = 16; n <= 160; n += 16)
        for (int f : {0, 1, 64, 128, 200, 255}) {
            // The two outputs start with different fill values, so a byte that either row leaves
            // unwritten shows as a difference.
            std::vector<uint8_t> o1(n, 1), o2(n, 2);
            interpolate_row_c(o1.data(), a.data(), b.data(), n, f);
            interpolate_row_sse2(o2.data(), a.data(), b.data(), n, f);
            ASSERT_EQ(o1, o2) << "interpolate " << n << " f " << f;
        }
    for (int n = 16; n <= 96; n += 16)
        for (int filter = 0; filter <= 2; ++filter) {
            std::vector<uint8_t> o1(n, 1), o2(n, 2);
            if (filter == 0) { down2_point_row_c(o1.data(), a.data(), n); down2_point_row_sse2(o2.data(), a.data(), n); }
            if (filter == 1) { down2_linear_row_c(o1.data(), a.data(), n); down2_linear_row_sse2(o2.data(), a.data(), n); }
            if (filter == 2) { down2_box_row_c(o1.data(), a.data(), b.data(), n); down2_box_row_sse2(o2.data(), a.data(), b.data(), n); }
            ASSERT_EQ(o1, o2) << "down2 " << n << " filter " << filter;
        }
    for (int n = 4; n <= 24; n += 4)
        for (int filter = 0; filter <= 2; ++filter) {
            // n counts pixels here, not bytes, so the outputs are 4 * n bytes long.
            std::vector<uint8_t> o1(4 * n, 1), o2(4 * n, 2);
            down2_packed_row_c(o1.data(), a.data(), b.data(), n, 4, filter);
            down2_packed4_row_sse2(o2.data(), a.data(), b.data(), n, filter);
            ASSERT_EQ(o1, o2) << "packed down2 " << n << " filter " << filter;
        }

    // Stands after the SSE2 comparisons on purpose: those have already run by now, and only the
    // SSSE3 part is given up.
    if (!tavro_test::machine_supports(CpuLevel::kSsse3)) GTEST_SKIP() << "machine lacks ssse3";
    // Column filters: steps below and above 1, negative steps and positions
    // that run off either end of the row (clamped).
    const struct { int src_width; int64_t x, dx; } cols[] = {
        {100, 0, 65536 / 3}, {100, 60854, 187245}, {100, -70000, 80000}, {40, 32768, 3 * 65536 + 5},
        {1, 0, -1}, {2, 65535, 1}, {100, 100 << 16, -65536}, {64, 12345, 65536},
    };
    for (const auto& c : cols)
        for (int n = 8; n <= 40; n += 8) {
            std::vector<uint8_t> o1(n, 1), o2(n, 2);
            filter_cols_blend7_c(o1.data(), a.data(), c.src_width, n, c.x, c.dx);
            PlannedCols planned(c.src_width, n, c.x, c.dx);
            filter_cols_blend7_plan_ssse3(o2.data(), a.data(), &planned.plan);
            ASSERT_EQ(o1, o2) << "blend7 width " << c.src_width << " x " << c.x << " dx " << c.dx << " n " << n;
            // One-pass downscaling row = blend the rows, then filter the columns.
            for (int f : {0, 1, 77, 128, 255})
                for (int count : {n, n + 3}) {
                    std::vector<uint8_t> blended(c.src_width), want(count, 1), got(count, 2);
                    interpolate_row_c(blended.data(), a.data(), b.data(), c.src_width, f);
                    // Rounds down to a multiple of 8: count 11 gives 8 columns for the 7-bit blend
                    // and 3 for the 16-bit form.
                    const int n8 = count & ~7;
                    filter_cols_blend7_c(want.data(), blended.data(), c.src_width, n8, c.x, c.dx);
                    // The tail is a separate call, so its start has to be moved on by n8 steps;
                    // starting again at x would repeat the first columns.
                    filter_cols_blend16_c(want.data() + n8, blended.data(), c.src_width, count - n8, c.x + n8 * c.dx, c.dx);
                    PlannedCols both(c.src_width, count, c.x, c.dx);
                    filter_cols_blend_2rows_plan_ssse3(got.data(), a.data(), b.data(), f, &both.plan);
                    ASSERT_EQ(want, got) << "2 rows width " << c.src_width << " x " << c.x << " dx " << c.dx
                                         << " count " << count << " f " << f;
                }
            if (n > 24) continue;
            {
                // 3-byte pixels: the paired part only (the last one or two pixels stay portable).
                const int pw = std::min(c.src_width, 128);
                std::vector<uint8_t> q1(3 * n + 6, 1), q2(3 * n + 6, 2);
                // The portable row leaves the last one or two pixels out of the pairing according
                // to its count. Asking for n + 1 makes exactly the first n paired: for n = 8,
                // count 9 pairs 8 columns, but count 8 would pair only 6.
                filter_cols_packed3_c(q1.data(), a.data(), pw, n + 1, c.x, c.dx);  // n paired + 1 last
                filter_cols_packed3_pairs_ssse3(q2.data(), a.data(), pw, n, c.x, c.dx);
                // Only the first 3 * n bytes are compared. Beyond them the portable row has one
                // more pixel and the fill values differ.
                ASSERT_TRUE(std::equal(q1.begin(), q1.begin() + 3 * n, q2.begin()))
                    << "packed3 width " << pw << " x " << c.x << " dx " << c.dx << " n " << n;
            }
            std::vector<uint8_t> p1(4 * n, 1), p2(4 * n, 2);
            const int pw = std::min(c.src_width, 128);
            filter_cols_packed4_c(p1.data(), a.data(), pw, n, c.x, c.dx);
            filter_cols_packed4_ssse3(p2.data(), a.data(), pw, n, c.x, c.dx);
            ASSERT_EQ(p1, p2) << "packed4 width " << pw << " x " << c.x << " dx " << c.dx << " n " << n;
        }
}

// The AVX2 row blend against the portable row on every multiple of its block
// up to 256 bytes, all fractions, with the extreme pairs (0, 255) and (255, 0).
TEST(ScaleRows, Avx2BlendMatchesPortableRow) {
    TAVRO_REQUIRE_CPU_LEVEL(CpuLevel::kAvx2Fma);
    std::mt19937 rng(57);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> a(256), b(256);
    for (size_t i = 0; i < a.size(); ++i) {
        // Every seventh byte pair is (0, 255) and the one after it (255, 0), at positions that
        // shift against the 32-byte block, so the extremes reach different places in the vector.
        a[i] = static_cast<uint8_t>(i % 7 == 0 ? 0 : i % 7 == 1 ? 255 : byte(rng));
        b[i] = static_cast<uint8_t>(i % 7 == 0 ? 255 : i % 7 == 1 ? 0 : byte(rng));
    }
    for (int n = 32; n <= 256; n += 32)
        for (int f = 0; f < 256; ++f) {
            // Both buffers have 8 spare bytes with the same fill value, so comparing them whole
            // also catches a write past n.
            std::vector<uint8_t> o1(n + 8, 1), o2(n + 8, 1);
            interpolate_row_c(o1.data(), a.data(), b.data(), n, f);
            interpolate_row_avx2(o2.data(), a.data(), b.data(), n, f);
            ASSERT_EQ(o1, o2) << "interpolate " << n << " f " << f;
        }
}

// The plan-based column kernels (SSSE3 and AVX2) against the portable rows
// on every count 1..64 and the real ones, at the steps of the real
// reductions (ratios about 1.5 to 18, so with one to four tap windows per
// lane, with wide windows and without any) and at positions that run off
// either end of the row.
// Each row is its own exactly sized buffer, so a read past it shows under
// the address sanitizer.
TEST(ScaleRows, PlanKernelsMatchPortableRows) {
    TAVRO_REQUIRE_CPU_LEVEL(CpuLevel::kSsse3);
    // Kept as a flag instead of a requirement, so the SSSE3 kernels are still tested on a machine
    // without AVX2.
    const bool avx2 = tavro_test::machine_supports(CpuLevel::kAvx2Fma);
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<int> counts;
    for (int n = 1; n <= 64; ++n) counts.push_back(n);
    for (int n : {112, 113, 200, 224, 225}) counts.push_back(n);
    // Count the plans built with tap windows, without them, and with wide steps. The AVX2 checks
    // skip plans without windows, so these totals show that the chosen sizes produce each kind.
    int with_windows = 0, without = 0, wide = 0;
    for (int count : counts)
        for (int sw : {16, 17, 40, 333, 398, 640, 721, 960, 1280, 1920, 2240, 3000, 4000}) {
            struct Pos { int64_t x, dx; };
            std::vector<Pos> positions;
            // Heights of 1 and 1 make only the column steps matter. Counts larger than sw give
            // enlarging steps, so both formulas for filter 2 are used.
            const ScaleSteps st = scale_slope(sw, 1, count, 1, 2);
            positions.push_back({st.x, st.dx});
            positions.push_back({-3 * 65536, st.dx});                              // runs off the left end
            // For 640 to 224 this starts 187245 units before the end of the row and moves on by
            // 93622, so from the third column on the positions reach past the last pixel and must
            // be clamped.
            positions.push_back({(static_cast<int64_t>(sw) << 16) - st.dx, st.dx / 2});  // and off the right end
            positions.push_back({(static_cast<int64_t>(sw) << 16) - 1, -st.dx});   // backwards
            for (const Pos& pos : positions) {
                std::vector<uint8_t> a(static_cast<size_t>(sw)), b(static_cast<size_t>(sw));
                for (auto& v : a) v = static_cast<uint8_t>(byte(rng));
                for (auto& v : b) v = static_cast<uint8_t>(byte(rng));
                // One plan for every kernel, and one for the AVX2 kernels alone
                // (which may use wide windows).
                PlannedCols planned(sw, count, pos.x, pos.dx), planned_avx2(sw, count, pos.x, pos.dx, true);
                const ColumnPlan& plan = planned.plan;
                (plan.windows ? with_windows : without)++;
                wide += planned_avx2.plan.wide_steps > 0;
                const int n8 = count & ~7;
                const std::string what = "sw " + std::to_string(sw) + " count " + std::to_string(count) + " x " +
                                         std::to_string(pos.x) + " dx " + std::to_string(pos.dx) + " windows " +
                                         std::to_string(plan.windows);
                // The AVX2 kernels must give the same bytes from either plan; wide windows may
                // change how pixels are loaded, not the result.
                const struct { const ColumnPlan* plan; std::string name; } avx2_plans[] = {
                    {&plan, what},
                    {&planned_avx2.plan, what + " avx2 plan: windows " + std::to_string(planned_avx2.plan.windows) +
                                             " wide steps " + std::to_string(planned_avx2.plan.wide_steps)}};
                // One row.
                std::vector<uint8_t> want(count + 8, 1), got(count + 8, 1);
                // Only whole blocks of 8 are filled in. Both buffers hold 1 after that, so the
                // comparison also requires the kernel to leave the tail and the 8 spare bytes
                // alone.
                filter_cols_blend7_c(want.data(), a.data(), sw, n8, pos.x, pos.dx);
                filter_cols_blend7_plan_ssse3(got.data(), a.data(), &plan);
                ASSERT_EQ(want, got) << "blend7 ssse3 " << what;
                for (const auto& ap : avx2_plans) {
                    if (!avx2 || !ap.plan->windows) continue;
                    // Removes the SSSE3 result, which is already correct and would hide columns
                    // the AVX2 kernel fails to write.
                    std::fill(got.begin(), got.end(), 1);
                    ScopedCpuLevel level(CpuLevel::kAvx2Fma);
                    filter_cols_blend7_plan_avx2(got.data(), a.data(), ap.plan);
                    ASSERT_EQ(want, got) << "blend7 avx2 " << ap.name;
                }
                // Two rows in one pass against blending the rows first.
                for (int f : {0, 1, 77, 128, 255}) {
                    std::vector<uint8_t> blended(static_cast<size_t>(sw)), w2(count + 8, 1), g2(count + 8, 1);
                    interpolate_row_c(blended.data(), a.data(), b.data(), sw, f);
                    filter_cols_blend7_c(w2.data(), blended.data(), sw, n8, pos.x, pos.dx);
                    filter_cols_blend16_c(w2.data() + n8, blended.data(), sw, count - n8, pos.x + n8 * pos.dx, pos.dx);
                    // Unlike the one-row kernel, this one also produces the count % 8 tail, in the
                    // 16-bit form, so the expected row is put together from two calls.
                    filter_cols_blend_2rows_plan_ssse3(g2.data(), a.data(), b.data(), f, &plan);
                    ASSERT_EQ(w2, g2) << "2 rows ssse3 f " << f << " " << what;
                    for (const auto& ap : avx2_plans) {
                        if (!avx2 || !ap.plan->windows) continue;
                        std::fill(g2.begin(), g2.end(), 1);
                        ScopedCpuLevel level(CpuLevel::kAvx2Fma);
                        filter_cols_blend_2rows_plan_avx2(g2.data(), a.data(), b.data(), f, ap.plan);
                        ASSERT_EQ(w2, g2) << "2 rows avx2 f " << f << " " << ap.name;
                    }
                }
                // A whole plane of rows a, b, a + b, clamped at both ends (the last
                // row with fraction 0), against the row form row by row.
                for (const auto& ap : avx2_plans) {
                    if (!avx2 || !ap.plan->windows) continue;
                    ScopedCpuLevel level(CpuLevel::kAvx2Fma);
                    std::vector<uint8_t> src(3 * static_cast<size_t>(sw));
                    for (int k = 0; k < sw; ++k) {
                        src[k] = a[k], src[sw + k] = b[k];
                        src[2 * sw + k] = static_cast<uint8_t>(a[k] + b[k]);
                    }
                    // Three padding bytes per row keep their fill value in both planes, so a write
                    // past count columns shows in the comparison.
                    const int rows = 5, stride = count + 3;
                    // After limiting, the five rows lie at 0, 40000, 80000, 120000 and 131072.
                    // They use source rows 0, 0, 1, 1 and 2 with fractions 0, 156, 56, 212 and 0,
                    // which covers both limits and repeated rows.
                    const int64_t y0 = -65536, dy = 40000, max_y = 2 * 65536;
                    std::vector<uint8_t> want_plane(rows * static_cast<size_t>(stride), 1), got_plane = want_plane;
                    int64_t y = y0;
                    for (int i = 0; i < rows; ++i, y += dy) {
                        // The limited value is stored back before dy is added, so the second row
                        // is at 0 + 40000 and not at -65536 + 40000. The plane kernel has to step
                        // in the same way to match.
                        y = std::min(max_y, std::max<int64_t>(0, y));
                        const uint8_t* r0 = src.data() + (y >> 16) * sw;
                        filter_cols_blend_2rows_plan_avx2(want_plane.data() + i * stride, r0, r0 + sw,
                                                          static_cast<int32_t>((y >> 8) & 255), ap.plan);
                    }
                    filter_cols_blend_2rows_plane_avx2(got_plane.data(), stride, src.data(), sw, 3, rows, y0, dy, true,
                                                       ap.plan);
                    ASSERT_EQ(want_plane, got_plane) << "plane avx2 " << ap.name;
                    // Without the vertical blend: each row's column filter alone.
                    y = y0;
                    for (int i = 0; i < rows; ++i, y += dy) {
                        y = std::min(max_y, std::max<int64_t>(0, y));
                        const uint8_t* r0 = src.data() + (y >> 16) * sw;
                        // The same row is passed twice with fraction 0, so the two-row kernel acts
                        // as a pure column filter.
                        filter_cols_blend_2rows_plan_avx2(want_plane.data() + i * stride, r0, r0, 0, ap.plan);
                    }
                    filter_cols_blend_2rows_plane_avx2(got_plane.data(), stride, src.data(), sw, 3, rows, y0, dy, false,
                                                       ap.plan);
                    ASSERT_EQ(want_plane, got_plane) << "plane avx2 without vertical blend " << ap.name;
                }
            }
        }
    // Every gather ran.
    EXPECT_GT(with_windows, 0);
    EXPECT_GT(without, 0);
    // A plan with wide steps comes only from the builds that allow them. If the sizes above were
    // changed so that none appeared, the wide path would go untested without this line.
    EXPECT_GT(wide, 0);
}

// Whole I420 reductions of the frame sizes the inspector meets (including a
// 224-high frame and odd ones) to 224 x 224 give the same bytes at every level.
TEST(ScaleRows, LevelsAgreeOnInspectorFrames) {
    TAVRO_REQUIRE_CPU_LEVEL(CpuLevel::kSsse3);
    std::mt19937 rng(99);
    const Case frames[] = {{640, 480, 224, 224}, {1280, 720, 224, 224}, {1920, 1080, 224, 224}, {398, 224, 224, 224},
                           {333, 251, 224, 224}, {721, 405, 224, 224}, {2240, 224, 224, 224}, {1919, 1079, 225, 223}};
    for (const Case& c : frames) {
        tavro_image_test::I420 src(c.sw, c.sh, 5);
        src.randomize(rng);
        auto run = [&](CpuLevel lv, tavro_image_test::I420& out) {
            // The level is set inside the lambda and ends with it, so each run has its own level
            // and none carries over to the next.
            ScopedCpuLevel level(lv);
            const ImageDesc s = src.desc();
            const ImageDesc d = out.desc();
            return scale_i420(s.plane[0], s.stride[0], s.plane[1], s.stride[1], s.plane[2], s.stride[2], c.sw, c.sh,
                              d.plane[0], d.stride[0], d.plane[1], d.stride[1], d.plane[2], d.stride[2], c.dw, c.dh, 2);
        };
        tavro_image_test::I420 want(c.dw, c.dh, 3);
        // The SSE2 result is the reference for the higher levels. This test shows agreement only;
        // that the bytes are right is checked against the model.
        ASSERT_EQ(0, run(CpuLevel::kSse2, want));
        for (CpuLevel lv : {CpuLevel::kSsse3, CpuLevel::kAvx2Fma}) {
            if (!tavro_test::machine_supports(lv)) continue;  // the level's own suites skip loudly
            // A new image for each level starts full of canaries, so results of an earlier level
            // cannot stand in for bytes this one leaves out.
            tavro_image_test::I420 got(c.dw, c.dh, 3);
            ASSERT_EQ(0, run(lv, got));
            const std::string what = case_name(c, 2) + " " + tavro_test::cpu_level_name(lv);
            ASSERT_TRUE(tavro_image_test::same_rows(want.y, got.y, what + " Y"));
            ASSERT_TRUE(tavro_image_test::same_rows(want.u, got.u, what + " U"));
            ASSERT_TRUE(tavro_image_test::same_rows(want.v, got.v, what + " V"));
            ASSERT_TRUE(got.y.check_margins());
            ASSERT_TRUE(got.u.check_margins());
            ASSERT_TRUE(got.v.check_margins());
        }
    }
}

// Whole scalings give the same bytes on every row choice at every width 1..40.
TEST(ScaleRows, LevelsAgreeOnEveryWidth) {
    TAVRO_REQUIRE_CPU_LEVEL(CpuLevel::kSsse3);
    std::mt19937 rng(13);
    // One buffer serves all pixel sizes: its rows are 4 * 97 bytes long, enough for 97 pixels of 4
    // bytes, and the smaller formats read just the start of each row.
    Plane src(4 * 97, 31, 3);
    src.randomize(rng);
    for (int w = 1; w <= 40; ++w)
        for (int filter = 0; filter <= 2; ++filter)
            for (int bpp : {1, 3, 4}) {
                // Widths divisible by 3 enlarge the height from 31 to 45 and the others reduce it
                // to 17, so both orders of blending and filtering are compared. The width is
                // always reduced.
                const int sw = 97, sh = 31, dh = (w % 3 == 0) ? 45 : 17;
                Plane o1(w * bpp, dh, 2), o2(w * bpp, dh, 2);
                auto run = [&](CpuLevel lv, Plane& o) {
                    ScopedCpuLevel level(lv);
                    // scale_plane reports success as true while scale_packed returns 0, so its
                    // result is converted to let one check serve both.
                    if (bpp == 1) return scale_plane(src.data(), src.stride, sw, sh, o.data(), o.stride, w, dh, filter) ? 0 : -1;
                    return scale_packed(src.data(), src.stride, sw, sh, o.data(), o.stride, w, dh, bpp, filter);
                };
                ASSERT_EQ(0, run(CpuLevel::kSse2, o1));
                for (CpuLevel lv : {CpuLevel::kSsse3, CpuLevel::kAvx2Fma}) {
                    if (!tavro_test::machine_supports(lv)) continue;  // the level's own suites skip loudly
                    ASSERT_EQ(0, run(lv, o2));
                    ASSERT_TRUE(tavro_image_test::same_rows(o1, o2, "width " + std::to_string(w) + " filter " +
                                                                        std::to_string(filter) + " bpp " + std::to_string(bpp) +
                                                                        " " + tavro_test::cpu_level_name(lv)));
                }
            }
}

}  // namespace
