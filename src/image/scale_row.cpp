// Portable row functions of the scalers (arithmetic documented in scale_row.h).
#include "image/scale_row.h"

#include <algorithm>
#include <cstring>

namespace TAVRO_IMAGE {

namespace {

// Index of the left tap of position p and the two clamped taps.
inline void taps(int64_t p, int32_t src_width, int64_t* left, int64_t* right) {
    const int64_t xi = p >> 16;  // arithmetic: a negative position maps below pixel 0
    const int64_t last = src_width - 1;
    *left = xi < 0 ? 0 : (xi > last ? last : xi);
    const int64_t xr = xi + 1;
    *right = xr < 0 ? 0 : (xr > last ? last : xr);
}

inline uint8_t avg2(int32_t a, int32_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

}  // namespace

void interpolate_row_c(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, int32_t count,
                       int32_t f) {
    if (f == 0) {
        std::memmove(dst, row0, static_cast<size_t>(count));
        return;
    }
    const int32_t f0 = 256 - f;
    for (int32_t i = 0; i < count; ++i)
        dst[i] = static_cast<uint8_t>((row0[i] * f0 + row1[i] * f + 128) >> 8);
}

void filter_cols_blend7_c(uint8_t* dst, const uint8_t* src, int32_t src_width, int32_t count,
                          int64_t x, int64_t dx) {
    for (int32_t j = 0; j < count; ++j, x += dx) {
        int64_t l, r;
        taps(x, src_width, &l, &r);
        const int32_t f7 = static_cast<int32_t>((x >> 9) & 127);
        dst[j] = static_cast<uint8_t>((src[l] * (127 - f7) + src[r] * f7) >> 7);
    }
}

void filter_cols_blend16_c(uint8_t* dst, const uint8_t* src, int32_t src_width, int32_t count,
                           int64_t x, int64_t dx) {
    for (int32_t j = 0; j < count; ++j, x += dx) {
        int64_t l, r;
        taps(x, src_width, &l, &r);
        const int32_t a = src[l], b = src[r];
        dst[j] = static_cast<uint8_t>(a + (((b - a) * static_cast<int32_t>(x & 65535)) >> 16));
    }
}

namespace {

constexpr int32_t kWindowBytes = 16;
// Per 32-column step: 8 shuffles, 64 weight bytes, the 32-byte order and 8 window starts.
constexpr size_t kWideStepBytes = 8 * 32 + 64 + 32 + 8 * 4;

}  // namespace

size_t column_plan_bytes(int32_t count) {
    const size_t n8 = static_cast<size_t>(count & ~7);
    const size_t groups = n8 / 8;
    const size_t steps = n8 / 32;
    return groups * kPlanMaxWindows * (32 + 8)  // shuffles, window_at
           + steps * kWideStepBytes               // the wide windows of whole 32-column steps
           + 2 * n8 + 16                          // weights and the readable slack after them
           + 4 * n8                               // left
           + groups + 16;                         // inside, alignment
}

namespace {

// The wide windows of one 32-column step (see ColumnPlan), or false when a
// pair of quarters has no split that fits. `l`, `r`: the clamped taps of the
// step's 32 columns, non-decreasing; `col_weights`: their weight pairs.
// Bytes are written in place and not read back.
bool make_wide_step(const int32_t* l, const int32_t* r, int32_t src_width, const uint8_t* col_weights,
                    int32_t* at, uint8_t* shuffles, uint8_t* weights, uint8_t* order) {
    std::memset(shuffles, 0x80, 8 * 32);
    // Quarters 0|2, 1|3, 4|6, 5|7 share a vector.
    static const int32_t kPairs[4][2] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}};
    static const int32_t kSplits[5] = {2, 1, 3, 0, 4};
    for (int32_t k = 0; k < 4; ++k) {
        int32_t split = -1, o[2] = {0, 0};
        for (int32_t i = 0; i < 5 && split < 0; ++i) {
            // Quarter A puts its first kSplits[i] columns in lane 0, quarter B
            // its first 4 - kSplits[i]; the rest go to lane 1.
            bool fits = true;
            for (int32_t h = 0; h < 2 && fits; ++h) {
                const int32_t c0 = 4 * kPairs[k][h];
                const int32_t n0 = h == 0 ? kSplits[i] : 4 - kSplits[i];
                int32_t lo = 0, hi = src_width - 32;
                if (n0 > 0) {
                    lo = std::max(lo, r[c0 + n0 - 1] - 15);
                    hi = std::min(hi, l[c0]);
                }
                if (n0 < 4) {
                    lo = std::max(lo, r[c0 + 3] - 31);
                    hi = std::min(hi, l[c0 + n0] - 16);
                }
                fits = lo <= hi;
                o[h] = lo;
            }
            if (fits) split = kSplits[i];
        }
        if (split < 0) return false;
        for (int32_t h = 0; h < 2; ++h) {
            const int32_t q = kPairs[k][h];
            const int32_t n0 = h == 0 ? split : 4 - split;
            at[q] = o[h];
            for (int32_t t = 0; t < 4; ++t) {
                const int32_t lane = t < n0 ? 0 : 1;
                // Slots: quarter A's columns first in each lane, then quarter B's.
                const int32_t slot = lane == 0 ? (h == 0 ? t : split + t) : (h == 0 ? t - n0 : t);
                const int32_t c = 4 * q + t;
                uint8_t* m = shuffles + 32 * q + 16 * lane + 4 * slot;
                m[0] = static_cast<uint8_t>(l[c] - o[h] - 16 * lane);
                m[2] = static_cast<uint8_t>(r[c] - o[h] - 16 * lane);
                // The pack of vectors k and k ^ 1 makes this column word
                // 4 * (k & 1) + slot of its lane; the final pack and qword
                // permutation put that word at byte 8 * lane + word of lane k / 2.
                const int32_t word = 4 * (k & 1) + slot;
                weights[32 * (k / 2) + 16 * lane + 2 * word] = col_weights[2 * c];
                weights[32 * (k / 2) + 16 * lane + 2 * word + 1] = col_weights[2 * c + 1];
                order[c] = static_cast<uint8_t>(8 * lane + word);
            }
        }
    }
    return true;
}

}  // namespace

void make_column_plan(ColumnPlan* plan, uint8_t* storage, int32_t src_width, int32_t count, int64_t x,
                      int64_t dx, bool wide_windows) {
    const int32_t n8 = count & ~7;
    const size_t groups = static_cast<size_t>(n8 / 8);
    plan->src_width = src_width;
    plan->count = count;
    plan->count8 = n8;
    plan->x = x;
    plan->dx = dx;
    const size_t steps = static_cast<size_t>(n8 / 32);
    plan->shuffles = storage;  // 16-byte aligned
    plan->window_at = reinterpret_cast<int32_t*>(storage + groups * kPlanMaxWindows * 32);
    plan->wide_shuffles = storage + groups * kPlanMaxWindows * 40;  // 16-byte aligned
    plan->wide_weights = plan->wide_shuffles + steps * 256;
    plan->wide_order = plan->wide_weights + steps * 64;
    plan->wide_at = reinterpret_cast<int32_t*>(plan->wide_order + steps * 32);
    plan->weights = storage + groups * kPlanMaxWindows * 40 + steps * kWideStepBytes;
    plan->left = reinterpret_cast<int32_t*>(plan->weights + 2 * static_cast<size_t>(n8) + 16);
    plan->inside = reinterpret_cast<uint8_t*>(plan->left + n8);
    std::memset(plan->weights + 2 * static_cast<size_t>(n8), 0, 16);
    for (size_t g = 0; g < groups; ++g) {
        const int64_t p0 = x + int64_t(8) * static_cast<int64_t>(g) * dx, p7 = p0 + 7 * dx;
        const int64_t lo = p0 < p7 ? p0 : p7, hi = p0 < p7 ? p7 : p0;
        plan->inside[g] = lo >= 0 && (hi >> 16) + 1 < src_width;
    }

    // Local copies: stores through the byte pointers may alias the plan.
    uint8_t* const shuffles = plan->shuffles;
    uint8_t* const weights = plan->weights;
    int32_t* const left = plan->left;
    int32_t* const window_at = plan->window_at;
    // The right tap is the next pixel, or the left one where the row ends
    // (and both are pixel 0 left of the row).
    auto right_tap = [&](int32_t j, int32_t l) {
        return l + (x + j * dx >= 0 && l + 1 < src_width ? 1 : 0);
    };

    // Weights and left taps of every column, and whether a quarter of the
    // whole 32-column steps spans 16 bytes or more (needs two windows).
    bool spans = false;
    for (int32_t j = 0; j < n8; ++j) {
        const int64_t p = x + j * dx;
        const int32_t f7 = static_cast<int32_t>((p >> 9) & 127);
        weights[2 * j] = static_cast<uint8_t>(127 - f7);
        weights[2 * j + 1] = static_cast<uint8_t>(f7);
        const int64_t xi = p >> 16;
        left[j] = static_cast<int32_t>(xi < 0 ? 0 : (xi >= src_width ? src_width - 1 : xi));
        if (j % 4 == 3 && static_cast<size_t>(j) < 32 * steps)
            spans |= right_tap(j, left[j]) - left[j - 3] >= kWindowBytes;
    }

    // Wide windows (AVX2 plans only): every whole 32-column step of a
    // forward plan whose quarters need two or more tap windows, or none.
    // (With one window per quarter the lane inserts measured quicker than
    // the wider loads and twice the shuffles.) The quarters they cover get
    // no tap windows.
    bool wide = wide_windows && spans && dx > 0 && src_width >= 32 && steps > 0;
    for (size_t st = 0; st < steps && wide; ++st) {
        int32_t l[32], r[32];
        std::memcpy(l, left + 32 * st, sizeof l);
        for (int32_t c = 0; c < 32; ++c) r[c] = right_tap(static_cast<int32_t>(32 * st) + c, l[c]);
        wide = make_wide_step(l, r, src_width, weights + 64 * st, plan->wide_at + 8 * st,
                              plan->wide_shuffles + 256 * st, plan->wide_weights + 64 * st, plan->wide_order + 32 * st);
    }

    // Tap windows, one pass, a quarter (4 columns) at a time: a column joins
    // the quarter's current window when both taps lie in it, else it opens a
    // new one at its left tap (moved left to keep 16 bytes inside the row).
    // Each quarter fills all kPlanMaxWindows of its slots; `windows` is the
    // most any quarter needs (1 when wide windows cover every quarter), and
    // the windows a quarter does not need keep its first window's offset and
    // a shuffle that places nothing. The shuffle bytes are written in place
    // and not read back (a 16-byte copy of bytes just stored one by one would
    // wait for every one of them).
    bool windows_ok = src_width >= kWindowBytes && n8 > 0;
    int32_t windows = 1;
    for (int32_t q = wide ? static_cast<int32_t>(8 * steps) : 0; 4 * q < n8 && windows_ok; ++q) {
        int32_t l[4], r[4];
        for (int32_t t = 0; t < 4; ++t) {
            l[t] = left[4 * q + t];
            r[t] = right_tap(4 * q + t, l[t]);
        }
        // The quarter's shuffles place nothing until a column is placed.
        const size_t first = plan_quarter_slot(n8, q);
        uint8_t* m[kPlanMaxWindows];
        for (int32_t w = 0; w < kPlanMaxWindows; ++w) {
            m[w] = shuffles + 16 * (first + 2 * static_cast<size_t>(w));
            std::memset(m[w], 0x80, kWindowBytes);
        }
        int32_t at[kPlanMaxWindows];
        int32_t n = 0;
        for (int32_t t = 0; t < 4 && windows_ok; ++t) {
            if (n == 0 || l[t] < at[n - 1] || r[t] >= at[n - 1] + kWindowBytes) {
                if (n == kPlanMaxWindows) {
                    windows_ok = false;
                    break;
                }
                at[n++] = l[t] < src_width - kWindowBytes ? l[t] : src_width - kWindowBytes;
            }
            m[n - 1][4 * t] = static_cast<uint8_t>(l[t] - at[n - 1]);
            m[n - 1][4 * t + 2] = static_cast<uint8_t>(r[t] - at[n - 1]);
        }
        if (!windows_ok) break;
        if (n > windows) windows = n;
        for (int32_t w = 0; w < kPlanMaxWindows; ++w) window_at[first + 2 * static_cast<size_t>(w)] = at[w < n ? w : 0];
    }
    // Without tap windows every kernel gathers pair by pair (no wide windows either).
    plan->windows = windows_ok ? windows : 0;
    plan->wide_steps = wide && windows_ok ? static_cast<int32_t>(steps) : 0;
}

void filter_cols_blend_2rows_tail_c(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, int32_t f,
                                    const ColumnPlan* plan) {
    const int32_t last = plan->src_width - 1;
    const int32_t f0 = 256 - f;
    auto blended = [&](int64_t i) {
        const int32_t k = static_cast<int32_t>(i < 0 ? 0 : (i > last ? last : i));
        return f == 0 ? row0[k] : (row0[k] * f0 + row1[k] * f + 128) >> 8;
    };
    for (int32_t j = plan->count8; j < plan->count; ++j) {
        const int64_t p = plan->x + static_cast<int64_t>(j) * plan->dx;
        const int32_t a = blended(p >> 16), b = blended((p >> 16) + 1);
        dst[j] = static_cast<uint8_t>(a + (((b - a) * static_cast<int32_t>(p & 65535)) >> 16));
    }
}

void down2_point_row_c(uint8_t* dst, const uint8_t* row, int32_t count) {
    for (int32_t k = 0; k < count; ++k) dst[k] = row[2 * k + 1];
}

void down2_linear_row_c(uint8_t* dst, const uint8_t* row, int32_t count) {
    for (int32_t k = 0; k < count; ++k) dst[k] = avg2(row[2 * k], row[2 * k + 1]);
}

void down2_box_row_c(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, int32_t count) {
    for (int32_t k = 0; k < count; ++k)
        dst[k] = static_cast<uint8_t>((row0[2 * k] + row0[2 * k + 1] + row1[2 * k] + row1[2 * k + 1] + 2) >> 2);
}

void down2_packed_row_c(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, int32_t count,
                        int32_t bpp, int32_t filter) {
    for (int32_t k = 0; k < count; ++k) {
        const uint8_t* a = row0 + 2 * k * bpp;
        const uint8_t* b = row1 + 2 * k * bpp;
        uint8_t* d = dst + k * bpp;
        for (int32_t c = 0; c < bpp; ++c) {
            if (filter == 0)
                d[c] = a[bpp + c];
            else if (filter == 1)
                d[c] = avg2(a[c], a[bpp + c]);
            else
                d[c] = static_cast<uint8_t>((a[c] + a[bpp + c] + b[c] + b[bpp + c] + 2) >> 2);
        }
    }
}

void filter_cols_packed4_c(uint8_t* dst, const uint8_t* src, int32_t src_width, int32_t count,
                           int64_t x, int64_t dx) {
    for (int32_t j = 0; j < count; ++j, x += dx) {
        int64_t l, r;
        taps(x, src_width, &l, &r);
        const int32_t f7 = static_cast<int32_t>((x >> 9) & 127);
        for (int c = 0; c < 4; ++c)
            dst[4 * j + c] = static_cast<uint8_t>((src[4 * l + c] * (127 - f7) + src[4 * r + c] * f7) >> 7);
    }
}

void filter_cols_packed3_c(uint8_t* dst, const uint8_t* src, int32_t src_width, int32_t dst_width,
                           int64_t x, int64_t dx) {
    // Pairs of pixels with 6-bit weights on all but the last one or two.
    const int32_t paired = 2 * ((dst_width - 1) / 2);
    int32_t j = 0;
    for (; j < paired; ++j, x += dx) {
        int64_t l, r;
        taps(x, src_width, &l, &r);
        const int32_t f6 = static_cast<int32_t>((x & 65535) >> 10);
        for (int c = 0; c < 3; ++c)
            dst[3 * j + c] = static_cast<uint8_t>((src[3 * l + c] * (64 - f6) + src[3 * r + c] * f6 + 32) >> 6);
    }
    for (; j < dst_width; ++j, x += dx) {
        int64_t l, r;
        taps(x, src_width, &l, &r);
        const int32_t f7 = static_cast<int32_t>((x >> 9) & 127);
        for (int c = 0; c < 3; ++c) {
            const int32_t a = src[3 * l + c], b = src[3 * r + c];
            dst[3 * j + c] = static_cast<uint8_t>(a + ((f7 * (b - a) + 64) >> 7));
        }
    }
}

}  // namespace TAVRO_IMAGE
