// The vector exponential approximations against their own operation sequence
// written here in scalar code, bit for bit, and the reciprocal-estimate
// sigmoid built on them.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "cpu/cpu_info.h"
#include "libTavroAI/simd/exp_approx.h"

namespace {
using namespace TAVRO_ZOVUVIDE;

float from_bits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}
uint32_t bits_of(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// The packed min / max: the second operand whenever the comparison is false
// (so a NaN argument becomes the clamp bound).
float pmin(float a, float b) { return a < b ? a : b; }
float pmax(float a, float b) { return a > b ? a : b; }

const float kHi = from_bits(0x42B0C0A5), kLo = from_bits(0xC2B0C0A5), kLog2e = from_bits(0x3FB8AA3B);
const float kLn2Hi = from_bits(0x3F318000), kLn2Lo = from_bits(0xB95E8083), kMinusLn2 = from_bits(0xBF317218);
const float kP[5] = {from_bits(0x39506967), from_bits(0x3AB743CE), from_bits(0x3C088908), from_bits(0x3D2AA9C1),
                     from_bits(0x3E2AAAAA)};

float scale_of(float t) { return from_bits(uint32_t(int32_t(t) + 127) << 23); }

// Floor form; `truncate_first` picks the 4-lane floor (truncate, then step
// down) over the 8-lane one (round down, then the idle correction).
float floor_form(float a, bool truncate_first) {
    a = pmin(a, kHi);
    a = pmax(a, kLo);
    float f = a * kLog2e;
    f = f + 0.5f;
    float t = truncate_first ? float(int32_t(f)) : std::floor(f);
    if (truncate_first ? f < t : t > f) t = t - 1.0f;
    float r = a - t * kLn2Hi;
    r = r - t * kLn2Lo;
    const float scale = scale_of(t);
    const float z = r * r;
    float y = kP[0] * r + kP[1];
    y = y * r + kP[2];
    y = y * r + kP[3];
    y = y * r + kP[4];
    y = y * r + 0.5f;
    y = y * z;
    y = y + r;
    y = y + 1.0f;
    return y * scale;
}

// One fused multiply-add with a single rounding, from the instruction itself:
// the C library's fmaf is not exact everywhere (the mingw runtime's rounds
// twice). Only reached on processors with FMA.
__attribute__((target("fma"))) float fused(float a, float b, float c) {
    return _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(a), _mm_set_ss(b), _mm_set_ss(c)));
}

float nearest_form(float a) {
    a = pmin(a, kHi);
    a = pmax(a, kLo);
    const float t = std::nearbyint(a * kLog2e);  // default mode: nearest, ties to even
    const float r = fused(t, kMinusLn2, a);
    const float scale = scale_of(t);
    float y = fused(r, kP[0], kP[1]);
    y = fused(y, r, kP[2]);
    y = fused(y, r, kP[3]);
    y = fused(y, r, kP[4]);
    y = fused(y, r, 0.5f);
    y = fused(y, r, 1.0f);
    y = fused(y, r, 1.0f);
    return y * scale;
}

// The processor's reciprocal estimate (the same table serves every width).
float rcp_estimate(float d) { return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(d))); }

std::vector<float> sweep() {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> v = {0.f, -0.f, 1.f, -1.f, 0.5f, -0.5f, 88.7f, -88.7f, inf, -inf,
                            std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
                            1e-40f, -1e-40f, std::numeric_limits<float>::min(), -std::numeric_limits<float>::min(),
                            std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
                            87.68f, -87.68f, 87.33f, -87.33f, 100.f, -100.f, 1e-8f, -1e-8f};
    for (float c : {kHi, kLo}) {
        v.push_back(c);
        v.push_back(std::nextafter(c, 0.f));
        v.push_back(std::nextafter(c, 2.f * c));
    }
    // t ties: a * log2(e) close to k + 1/2 and k.
    for (int k = -130; k <= 130; ++k) {
        const float a = (float(k) + 0.5f) / kLog2e;
        v.push_back(a);
        v.push_back(std::nextafter(a, -1000.f));
        v.push_back(std::nextafter(a, 1000.f));
        v.push_back(float(k) / kLog2e);
    }
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> wide(-95.f, 95.f), narrow(-2.f, 2.f);
    for (int i = 0; i < 4000; ++i) v.push_back(wide(rng));
    for (int i = 0; i < 2000; ++i) v.push_back(narrow(rng));
    while (v.size() % 8 != 5) v.push_back(0.25f);  // a tail shorter than a vector
    return v;
}

struct Routine {
    const char* name;
    bool (*available)();
    void (*exp_fn)(const float*, float*, size_t);
    void (*sigmoid_fn)(const float*, float*, size_t);
    float (*oracle)(float);
};

bool always() { return true; }
float floor4(float a) { return floor_form(a, true); }
float floor8(float a) { return floor_form(a, false); }

const Routine kRoutines[] = {
    {"exp_approx4", always, simd::exp_approx4_array, simd::sigmoid_approx4_array, floor4},
    {"exp_approx8", cpu_has_avx, simd::exp_approx8_array, simd::sigmoid_approx8_array, floor8},
    {"exp_approx8_fma", cpu_has_avx2_fma, simd::exp_approx8_fma_array, simd::sigmoid_approx8_fma_array,
     nearest_form},
};

class ExpApprox : public ::testing::TestWithParam<Routine> {};

TEST_P(ExpApprox, BitForBitWithItsOperationSequence) {
    const Routine& r = GetParam();
    if (!r.available()) GTEST_SKIP() << "machine lacks the instruction set of " << r.name;
    const std::vector<float> x = sweep();
    std::vector<float> y(x.size());
    r.exp_fn(x.data(), y.data(), x.size());
    int bad = 0;
    for (size_t i = 0; i < x.size() && bad < 10; ++i) {
        const float want = r.oracle(x[i]);
        if (bits_of(want) != bits_of(y[i])) {
            ++bad;
            ADD_FAILURE() << r.name << "(" << x[i] << " = 0x" << std::hex << bits_of(x[i]) << ") gave 0x"
                          << bits_of(y[i]) << ", sequence gives 0x" << bits_of(want) << std::dec;
        }
    }
}

TEST_P(ExpApprox, SigmoidIsTheReciprocalEstimateOfOnePlusExp) {
    const Routine& r = GetParam();
    if (!r.available()) GTEST_SKIP() << "machine lacks the instruction set of " << r.name;
    const std::vector<float> x = sweep();
    std::vector<float> y(x.size());
    r.sigmoid_fn(x.data(), y.data(), x.size());
    int bad = 0;
    for (size_t i = 0; i < x.size() && bad < 10; ++i) {
        const float want = rcp_estimate(r.oracle(0.0f - x[i]) + 1.0f);
        if (bits_of(want) != bits_of(y[i])) {
            ++bad;
            ADD_FAILURE() << r.name << " sigmoid(" << x[i] << ") gave " << y[i] << ", expected " << want;
        }
        // The estimate stays within its bound of the true value wherever the
        // argument is in the unclamped range.
        if (std::isfinite(x[i]) && std::fabs(x[i]) < 80.f) {
            const double exact = 1.0 / (1.0 + std::exp(-double(x[i])));
            EXPECT_NEAR(exact, y[i], exact * 4e-4) << r.name << " sigmoid(" << x[i] << ")";
        }
    }
}

TEST_P(ExpApprox, LimitsOfTheRange) {
    const Routine& r = GetParam();
    if (!r.available()) GTEST_SKIP() << "machine lacks the instruction set of " << r.name;
    const float inf = std::numeric_limits<float>::infinity();
    const float x[8] = {inf, 88.7f, kHi, -88.f, -88.7f, -inf, 0.f, std::numeric_limits<float>::quiet_NaN()};
    float y[8];
    r.exp_fn(x, y, 8);
    EXPECT_TRUE(std::isfinite(y[0]) && y[0] > 1e38f) << y[0];  // clamped, stays finite
    EXPECT_EQ(y[0], y[1]);
    EXPECT_EQ(y[0], y[2]);
    EXPECT_EQ(0.f, y[4]);  // the scale's exponent field is 0: exactly zero
    EXPECT_EQ(0.f, y[5]);
    EXPECT_EQ(1.f, y[6]);
    EXPECT_EQ(y[0], y[7]);  // NaN clamps to the upper bound
}

INSTANTIATE_TEST_SUITE_P(Routines, ExpApprox, ::testing::ValuesIn(kRoutines),
                         [](const ::testing::TestParamInfo<Routine>& i) { return std::string(i.param.name); });

}  // namespace
