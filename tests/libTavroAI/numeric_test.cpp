#include "libTavroAI/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "support/cpu_levels.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::CpuLevel;
using tavro_test::ScopedCpuLevel;

uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Array conversions go through the vector path for the first 8k elements, so
// every value is placed once inside a full block and once in the tail.
std::vector<float> halves_to_floats(const std::vector<uint16_t>& one) {
    std::vector<uint16_t> src;
    for (uint16_t h : one) src.insert(src.end(), 8, h);
    for (uint16_t h : one) src.push_back(h);  // tail: count % 8 != 0 unless one.size() % 8 == 0
    std::vector<float> dst(src.size() + 1, 123.f);
    half_to_float_array(src.data(), dst.data(), src.size());
    EXPECT_EQ(dst.back(), 123.f) << "wrote past the end";
    dst.pop_back();
    return dst;
}

std::vector<uint16_t> floats_to_halves(const std::vector<float>& one) {
    std::vector<float> src;
    for (float f : one) src.insert(src.end(), 8, f);
    for (float f : one) src.push_back(f);
    std::vector<uint16_t> dst(src.size() + 1, 0xABCD);
    float_to_half_array(src.data(), dst.data(), src.size());
    EXPECT_EQ(dst.back(), 0xABCD) << "wrote past the end";
    dst.pop_back();
    return dst;
}

TEST(HalfToFloat, ScalarValues) {
    EXPECT_EQ(half_to_float_value(0x0001), 5.9604645e-08f);
    EXPECT_EQ(bits(half_to_float_value(0x8000)), 0x80000000u);  // -0.0
    EXPECT_EQ(half_to_float_value(0x7C00), std::numeric_limits<float>::infinity());
    EXPECT_EQ(half_to_float_value(0xFC00), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(bits(half_to_float_value(0x7E00)), 0x7FC00000u);
    EXPECT_EQ(bits(half_to_float_value(0xFE01)), 0x7FC00000u);  // sign and payload dropped
    EXPECT_EQ(half_to_float_value(0x3C00), 1.0f);
    EXPECT_EQ(half_to_float_value(0x7BFF), 65504.0f);
    EXPECT_EQ(half_to_float_value(0x0400), std::ldexp(1.0f, -14));
    EXPECT_EQ(half_to_float_value(0x83FF), -1023.0f * std::ldexp(1.0f, -24));
    EXPECT_EQ(half_to_float_value(0xC000), -2.0f);
}

TEST(FloatToHalf, ScalarValues) {
    struct Row {
        float in;
        uint16_t out;
    } rows[] = {
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {65504.0f, 0x7BFF},
        {65520.0f, 0x7C00},  // above the largest half: infinity, as the hardware path
        {-1e30f, 0xFC00},
        {std::numeric_limits<float>::infinity(), 0x7C00},
        {-std::numeric_limits<float>::infinity(), 0xFC00},
        {std::nanf(""), 0x7FFF},
        {-std::nanf(""), 0x7FFF},
        {1.0f + std::ldexp(1.0f, -10), 0x3C01},
        {1.0f + std::ldexp(1.0f, -11) + std::ldexp(1.0f, -23), 0x3C00},  // truncated
        {std::ldexp(1.0f, -14), 0x0400},
        {std::ldexp(1.0f, -15), 0x0200},
        {std::ldexp(1.0f, -24), 0x0001},
        {-std::ldexp(1.0f, -25), 0x8000},  // signed zero
        {1e-40f, 0x0000},                  // float subnormal
        // Subnormal shifts of 32 to 36 (where a 32-bit shift would wrap) and beyond.
        {-std::ldexp(1.0f, -33), 0x8000},
        {std::ldexp(1.75f, -37), 0x0000},
        {std::ldexp(1.0f, -38), 0x0000},
        {std::ldexp(1.0f, -60), 0x0000},
    };
    for (const Row& r : rows) EXPECT_EQ(float_to_half_value(r.in), r.out) << r.in;
}

TEST(HalfToFloat, RoundTripEveryFiniteHalf) {
    for (uint32_t h = 0; h < 0x10000; ++h) {
        if ((h & 0x7C00) == 0x7C00) continue;  // infinities and NaNs
        EXPECT_EQ(float_to_half_value(half_to_float_value(uint16_t(h))), h) << std::hex << h;
    }
}

class HalfArrays : public ::testing::TestWithParam<CpuLevel> {};

TEST_P(HalfArrays, VectorAndTailAgree) {
    TAVRO_REQUIRE_CPU_LEVEL(GetParam());
    ScopedCpuLevel level(GetParam());
    const std::vector<uint16_t> halves = {0x0001, 0x8000, 0x7C00, 0x3C00, 0xFC00, 0x3555, 0x83FF};
    const std::vector<float> f = halves_to_floats(halves);
    for (size_t i = 0; i < f.size(); ++i) {
        const uint16_t h = halves[i < halves.size() * 8 ? i / 8 : i - halves.size() * 8];
        EXPECT_EQ(bits(f[i]), bits(half_to_float_value(h))) << "index " << i;
    }
    // NaN stays NaN on both paths (payloads may differ).
    EXPECT_TRUE(std::isnan(halves_to_floats({0x7E00})[0]));
    EXPECT_TRUE(std::isnan(halves_to_floats({0x7E00})[8]));
}

TEST_P(HalfArrays, FloatToHalfRoundingPerPath) {
    TAVRO_REQUIRE_CPU_LEVEL(GetParam());
    ScopedCpuLevel level(GetParam());
    const bool f16c = tavro_test::level_has_f16c(GetParam());
    const float tie_above = 1.0f + std::ldexp(1.0f, -11) + std::ldexp(1.0f, -23);
    const std::vector<uint16_t> h = floats_to_halves({1.0f, 1.0f + std::ldexp(1.0f, -10), tie_above});
    // In a full block of 8: the vector path rounds to nearest, the scalar one truncates.
    EXPECT_EQ(h[0], 0x3C00);
    EXPECT_EQ(h[8], 0x3C01);
    EXPECT_EQ(h[16], f16c ? 0x3C01 : 0x3C00);
    // The tail (indices 24..26) always takes the truncating scalar rule.
    EXPECT_EQ(h[24], 0x3C00);
    EXPECT_EQ(h[25], 0x3C01);
    EXPECT_EQ(h[26], 0x3C00);
}

INSTANTIATE_TEST_SUITE_P(Levels, HalfArrays, ::testing::Values(CpuLevel::kSse41, CpuLevel::kAvx, CpuLevel::kAvxFma),
                         [](const ::testing::TestParamInfo<CpuLevel>& info) {
                             return std::string(tavro_test::cpu_level_name(info.param));
                         });

TEST(NormalizeU8, AllPathsMatchTheFormula) {
    const float mean = 127.5f, scale = 0.007843137718737125f;
    // Lengths cover the 16-byte loop, the 4-byte groups and the single tail.
    for (uint64_t count : {uint64_t(0), uint64_t(1), uint64_t(3), uint64_t(4), uint64_t(15), uint64_t(16),
                           uint64_t(21), uint64_t(256 + 7)}) {
        std::vector<uint8_t> src(count);
        for (uint64_t i = 0; i < count; ++i) src[i] = uint8_t(i * 37 + 11);
        std::vector<float> dst(count + 1, 42.f);
        normalize_u8(src.data(), dst.data(), count, mean, scale);
        for (uint64_t i = 0; i < count; ++i) {
            const float centred = float(src[i]) - mean;
            ASSERT_EQ(bits(dst[i]), bits(centred * scale)) << "count " << count << " index " << i;
        }
        EXPECT_EQ(dst[count], 42.f);
    }
    const uint8_t ends[16] = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
    float out[16];
    normalize_u8(ends, out, 16, mean, scale);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[1], (255.0f - 127.5f) * 0.007843137718737125f);
}

// Every level's path (SSE, AVX, AVX2) against the scalar formula, bit for
// bit: every count up to 70 (16-byte steps, groups of 4, single elements),
// source and destination at odd offsets, all 256 byte values, and nothing
// written past the end.
class NormalizeU8Levels : public ::testing::TestWithParam<CpuLevel> {};

TEST_P(NormalizeU8Levels, MatchesTheScalarFormula) {
    TAVRO_REQUIRE_CPU_LEVEL(GetParam());
    const ScopedCpuLevel level(GetParam());
    const float mean = 127.5f, scale = 0.007843137718737125f;
    std::vector<uint8_t> src(256 + 3);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 101 + 7);
    for (uint64_t count = 0; count <= 70; ++count)
        for (size_t src_off : {size_t(0), size_t(1), size_t(3)})
            for (size_t dst_off : {size_t(0), size_t(1), size_t(5)}) {
                std::vector<float> dst(dst_off + count + 1, 42.f);
                normalize_u8(src.data() + src_off, dst.data() + dst_off, count, mean, scale);
                for (uint64_t i = 0; i < count; ++i) {
                    const float centred = float(src[src_off + i]) - mean;
                    ASSERT_EQ(bits(dst[dst_off + i]), bits(centred * scale))
                        << "count " << count << " offsets " << src_off << "/" << dst_off << " index " << i;
                }
                ASSERT_EQ(dst[dst_off + count], 42.f) << "count " << count << ": wrote past the end";
            }
    // Every byte value inside the 16-byte steps, with another scale.
    std::vector<uint8_t> all(256);
    for (int v = 0; v < 256; ++v) all[size_t(v)] = uint8_t(v);
    std::vector<float> out(256);
    normalize_u8(all.data(), out.data(), 256, 0.485f * 255.f, 1.f / (0.229f * 255.f));
    for (int v = 0; v < 256; ++v) {
        const float centred = float(v) - 0.485f * 255.f;
        ASSERT_EQ(bits(out[size_t(v)]), bits(centred * (1.f / (0.229f * 255.f)))) << "byte " << v;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, NormalizeU8Levels, ::testing::ValuesIn(tavro_test::all_cpu_levels()),
                         [](const ::testing::TestParamInfo<CpuLevel>& info) {
                             return std::string(tavro_test::cpu_level_name(info.param));
                         });

}  // namespace
