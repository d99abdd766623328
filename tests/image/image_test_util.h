// Helpers for the image-library tests: seeded random planes, canary-guarded
// destination planes with strides wider than the row, and the CPU levels the
// image rows can pick.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "image/image_desc.h"
#include "support/cpu_levels.h"

namespace tavro_image_test {

constexpr uint8_t kCanary = 0xA5;

// The levels that change the image library's row choice: baseline SSE2 and
// SSSE3. A test runs under each (skipping a level the machine lacks).
inline std::vector<tavro_test::CpuLevel> image_levels() {
    return {tavro_test::CpuLevel::kSse2, tavro_test::CpuLevel::kSsse3, tavro_test::CpuLevel::kAvx2Fma};
}

// A plane of `row_bytes` x `rows` inside a larger canary-filled buffer: a
// margin before the first row, `pad` bytes after every row and a margin after
// the last, so that stray writes show up in check_margins().
struct Plane {
    Plane(int32_t row_bytes_, int32_t rows_, int32_t pad = 7, uint8_t fill = kCanary)
        : row_bytes(row_bytes_), rows(rows_), stride(row_bytes_ + pad),
          buf(static_cast<size_t>(stride) * rows_ + 2 * kMargin, fill) {}

    uint8_t* data() { return buf.data() + kMargin; }
    const uint8_t* data() const { return buf.data() + kMargin; }
    uint8_t* row(int32_t i) { return data() + static_cast<size_t>(i) * stride; }
    const uint8_t* row(int32_t i) const { return data() + static_cast<size_t>(i) * stride; }
    uint8_t& at(int32_t i, int32_t j) { return row(i)[j]; }

    void randomize(std::mt19937& rng) {
        std::uniform_int_distribution<int> d(0, 255);
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t j = 0; j < row_bytes; ++j) row(i)[j] = static_cast<uint8_t>(d(rng));
    }
    void fill_rows(uint8_t v) {
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t j = 0; j < row_bytes; ++j) row(i)[j] = v;
    }

    // Every byte outside the rows still holds the canary.
    ::testing::AssertionResult check_margins() const {
        for (size_t k = 0; k < buf.size(); ++k) {
            const bool before = k < kMargin;
            const size_t off = k - kMargin;
            const bool inside = !before && off < static_cast<size_t>(stride) * rows &&
                                static_cast<int32_t>(off % stride) < row_bytes;
            if (!inside && buf[k] != kCanary)
                return ::testing::AssertionFailure() << "byte " << k << " outside the rows was written";
        }
        return ::testing::AssertionSuccess();
    }
    // Only canaries anywhere: nothing at all was written.
    bool untouched() const {
        for (uint8_t b : buf)
            if (b != kCanary) return false;
        return true;
    }

    static constexpr size_t kMargin = 64;
    int32_t row_bytes, rows, stride;
    std::vector<uint8_t> buf;
};

// An I420 image of three guarded planes; the chroma planes get different
// row paddings so that a mixed-up stride shows.
struct I420 {
    I420(int32_t w, int32_t h, int32_t pad = 0)
        : y(w, h, pad), u((w + 1) / 2, (h + 1) / 2, pad + 3), v((w + 1) / 2, (h + 1) / 2, pad + 1) {}
    Plane y, u, v;
    TAVRO_IMAGE::ImageDesc desc() {
        return TAVRO_IMAGE::i420_desc(y.data(), y.stride, u.data(), u.stride, v.data(), v.stride, y.row_bytes,
                                      y.rows);
    }
    void randomize(std::mt19937& rng) {
        y.randomize(rng);
        u.randomize(rng);
        v.randomize(rng);
    }
};

// A descriptor of one plane (packed pixels, gray or a single plane).
inline TAVRO_IMAGE::ImageDesc packed_desc(Plane& p, int32_t w, int32_t h,
                                          int32_t format = TAVRO_IMAGE::kFormatPacked3_0) {
    TAVRO_IMAGE::ImageDesc d{};
    d.plane[0] = p.data();
    d.width[0] = w;
    d.height[0] = h;
    d.stride[0] = p.stride;
    d.format = format;
    return d;
}

// Compares the rows of two planes; names the first differing byte.
inline ::testing::AssertionResult same_rows(const Plane& expected, const Plane& actual,
                                            const std::string& what) {
    for (int32_t i = 0; i < expected.rows; ++i)
        for (int32_t j = 0; j < expected.row_bytes; ++j)
            if (expected.row(i)[j] != actual.row(i)[j])
                return ::testing::AssertionFailure()
                       << what << ": row " << i << " byte " << j << " expected " << int(expected.row(i)[j])
                       << " got " << int(actual.row(i)[j]);
    return ::testing::AssertionSuccess();
}

}  // namespace tavro_image_test
