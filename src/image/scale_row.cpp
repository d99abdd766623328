// Portable row functions of the scalers (arithmetic documented in scale_row.h).
#include "image/scale_row.h"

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

size_t column_plan_bytes(int32_t count) {
    const size_t n8 = static_cast<size_t>(count & ~7);
    return n8 * 4 + n8 * 4 + n8 * 2 + 2 * (n8 / 8) + 16;
}

// Shuffle gathers pay off for taps within 32 bytes; wider blocks (columns
// more than about 4 pixels apart) are quicker to gather pair by pair, which
// keeps the vector units free for the blends.
constexpr int32_t kMaxShuffleLoads = 2;

void make_column_plan(ColumnPlan* plan, uint8_t* storage, int32_t src_width, int32_t count, int64_t x,
                      int64_t dx) {
    const int32_t n8 = count & ~7;
    plan->src_width = src_width;
    plan->count = count;
    plan->count8 = n8;
    plan->x = x;
    plan->dx = dx;
    plan->shuffles = storage;                                              // 16-byte aligned
    plan->weights = storage + 4 * static_cast<size_t>(n8);                 // n8 is a multiple of 8
    plan->left = reinterpret_cast<int32_t*>(storage + 6 * static_cast<size_t>(n8));
    plan->inside = storage + 10 * static_cast<size_t>(n8);
    plan->loads = plan->inside + n8 / 8;
    for (int32_t j = 0; j < n8; ++j) {
        const int64_t p = x + j * dx;
        const int32_t f7 = static_cast<int32_t>((p >> 9) & 127);
        plan->weights[2 * j] = static_cast<uint8_t>(127 - f7);
        plan->weights[2 * j + 1] = static_cast<uint8_t>(f7);
        const int64_t xi = p >> 16;
        plan->left[j] = static_cast<int32_t>(xi < 0 ? 0 : (xi >= src_width ? src_width - 1 : xi));
    }
    for (int32_t b = 0; b < n8 / 8; ++b) {
        const int64_t p0 = x + int64_t(8) * b * dx, p7 = p0 + 7 * dx;
        const int64_t lo = p0 < p7 ? p0 : p7, hi = p0 < p7 ? p7 : p0;
        plan->inside[b] = lo >= 0 && (hi >> 16) + 1 < src_width;

        // Shuffle gather: offsets of the taps from the block's first left tap.
        plan->loads[b] = 0;
        if (!plan->inside[b]) continue;
        const int32_t* left = plan->left + 8 * b;
        int32_t reach = 0;
        bool ok = true;
        for (int t = 0; t < 8; ++t) {
            const int32_t r = left[t] - left[0];
            if (r < 0) ok = false;
            if (r + 1 > reach) reach = r + 1;
        }
        const int32_t loads = reach / 16 + 1;
        if (!ok || loads > kMaxShuffleLoads || static_cast<int64_t>(left[0]) + 16 * loads > src_width) continue;
        plan->loads[b] = static_cast<uint8_t>(loads);
        uint8_t* m = plan->shuffles + 32 * static_cast<size_t>(b);
        for (int i = 0; i < kMaxShuffleLoads; ++i)
            for (int t = 0; t < 16; ++t) {
                const int32_t r = left[t / 2] - left[0] + (t & 1) - 16 * i;
                m[16 * i + t] = r >= 0 && r < 16 ? static_cast<uint8_t>(r) : 0x80;
            }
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
