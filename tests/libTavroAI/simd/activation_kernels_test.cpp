// Activation kernels (4-lane, 8-lane, 16-lane, the x86 sigmoid/swish kernels) against
// the reference on every kind, element counts 1..40 and the model's shapes,
// in place and out of place, on every CPU level.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "libTavroAI/impl_x86/activation.h"
#include "support/kernel_harness.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::CpuLevel;
using tavro_test::KernelCheck;
using tavro_test::LayerFixture;

struct KindCase {
    int32_t kind;
    float param;  // clip_max / alpha
    const char* name;
};

const KindCase kKinds[] = {
    {0, 0.f, "identity"}, {1, 0.f, "relu"},      {2, 0.6f, "clip0p6"},  {3, 0.f, "prelu"},   {4, 0.f, "tanh"},
    {5, 0.f, "sigmoid"},  {6, 0.1f, "leaky0p1"}, {7, 0.f, "swish"},     {8, 0.f, "hsigmoid"}, {9, 0.f, "hswish"},
};

struct Shape {
    int h, w, c;
};

std::vector<Shape> shapes() {
    std::vector<Shape> s;
    for (int n = 1; n <= 40; ++n) s.push_back({1, 1, n});
    // Shapes the model's activations run on, and partial blocks of 32.
    for (Shape m : {Shape{112, 112, 16}, Shape{28, 28, 72}, Shape{14, 14, 96}, Shape{7, 7, 576},
                    Shape{3, 5, 7}, Shape{1, 3, 33}})
        s.push_back(m);
    return s;
}

// Which class level: the simd layer ("Swish", "HardSwish" ... records) or the
// x86 one ("Relu", "Sigmoid", "PRelu" records).
enum class Level { kSimd, kX86 };

using Param = std::tuple<KindCase, Level, bool /*in place*/, CpuLevel>;

std::string expected_kernel(int32_t kind, Level cls, CpuLevel level) {
    const bool sigmoid = kind == 5 || kind == 7;
    if (cls == Level::kX86 && sigmoid) {
        if (tavro_test::level_at_least(level, CpuLevel::kAvx2Fma)) return "sigmoid_swish_avx2";
        if (level >= CpuLevel::kAvx) return "sigmoid_swish_avx";
        return "sigmoid_swish_sse";
    }
    const bool sixteen_lanes = kind == 1 || kind == 2 || kind == 6 || kind == 8 || kind == 9;
    if (level == CpuLevel::kAvx512 && sixteen_lanes) return "activation16_avx512";
    return tavro_test::level_at_least(level, CpuLevel::kAvx2Fma) ? "activation8_avx2" : "activation4_sse";
}

template <class L>
std::unique_ptr<L> build(LayerFixture& f, const KindCase& k, const Shape& s, bool in_place) {
    const size_t n = size_t(s.h) * s.w * s.c;
    // Wide enough to reach the hard functions' clamps and the sigmoid's tails.
    f.input("in", 1, s.h, s.w, s.c, f.random(n, -5.f, 5.f));
    if (k.kind == 3) f.weight("slopes", 1, 1, 1, s.c, f.random(size_t(s.c)), NHWC);
    const char* out = in_place ? "in" : "out";
    if (k.kind == 3) return f.make<L>("Activation", {"in", out}, {"slopes"}, {k.kind}, k.param);
    return f.make<L>("Activation", {"in", out}, {}, {k.kind}, k.param);
}

class ActivationKernels : public ::testing::TestWithParam<Param> {};

TEST_P(ActivationKernels, MatchTheReference) {
    const KindCase k = std::get<0>(GetParam());
    const Level cls = std::get<1>(GetParam());
    const bool in_place = std::get<2>(GetParam());
    const CpuLevel level = std::get<3>(GetParam());
    TAVRO_REQUIRE_CPU_LEVEL(level);
    const std::string want = expected_kernel(k.kind, cls, level);
    for (const Shape& s : shapes()) {
        KernelCheck c;
        c.what = std::string(k.name) + " " + std::to_string(s.h) + "x" + std::to_string(s.w) + "x" +
                 std::to_string(s.c);
        c.level = level;
        c.expect_kernel = want.c_str();
        if (k.kind == 5 || k.kind == 7) c.rel = 4e-4f;  // reciprocal estimate: 1.5 * 2^-12
        if (cls == Level::kX86) {
            tavro_test::check_kernel<x86::Activation>(
                c, [&](LayerFixture& f) { return build<x86::Activation>(f, k, s, in_place); },
                [](x86::Activation& l) { return l.forward_reference(); });
        } else {
            tavro_test::check_kernel<simd::Activation>(
                c, [&](LayerFixture& f) { return build<simd::Activation>(f, k, s, in_place); },
                [](simd::Activation& l) { return l.forward_reference(); });
        }
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    All, ActivationKernels,
    ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::Values(Level::kSimd, Level::kX86),
                       ::testing::Bool(), ::testing::ValuesIn(tavro_test::all_cpu_levels())),
    [](const ::testing::TestParamInfo<Param>& i) {
        return std::string(std::get<0>(i.param).name) + "_" +
               (std::get<1>(i.param) == Level::kX86 ? "x86" : "simd") + "_" +
               (std::get<2>(i.param) ? "inplace" : "outofplace") + "_" +
               tavro_test::cpu_level_name(std::get<3>(i.param));
    });

// The split between approximation and exact remainder: with fewer elements
// than one vector everything is exact; from one vector on, the approximated
// lanes differ from the exact formula only within the estimate's bound.
TEST(ActivationKernels, SigmoidBelowOneVectorIsExact) {
    for (CpuLevel level : tavro_test::all_cpu_levels()) {
        if (!tavro_test::machine_supports(level)) continue;
        const int lanes = level == CpuLevel::kSse2 || level == CpuLevel::kSsse3 || level == CpuLevel::kSse41 ? 4 : 8;
        LayerFixture f;
        f.input("in", 1, 1, 1, lanes - 1, {0.f, 1.f, -2.f, 3.f, -0.5f, 0.25f, 7.f});
        auto l = f.make<x86::Activation>("Sigmoid", {"in", "out"}, {}, {5});
        tavro_test::TestRunEnv env;
        tavro_test::ScopedCpuLevel scoped(level);
        ASSERT_TRUE(l->forward(&env));
        const float* y = f.tensor("out").data;
        EXPECT_EQ(0.5f, y[0]) << tavro_test::cpu_level_name(level);
        EXPECT_EQ(1.0f / (expf(2.f) + 1.0f), y[2]);
    }
}

TEST(ActivationKernels, SkipOnceInPlaceLeavesTheDataAndClearsTheFlag) {
    LayerFixture f;
    f.input("in", 1, 1, 1, 4, {-1.f, 2.f, -3.f, 4.f});
    auto l = f.make<simd::Activation>("Relu", {"in", "in"}, {}, {1});
    l->skip_once = true;
    tavro_test::TestRunEnv env;
    ASSERT_TRUE(l->forward(&env));
    EXPECT_FALSE(l->skip_once);
    EXPECT_EQ(-1.f, f.tensor("in").data[0]);
    ASSERT_TRUE(l->forward(&env));
    EXPECT_EQ(0.f, f.tensor("in").data[0]);
    EXPECT_EQ(4.f, f.tensor("in").data[3]);
}

// An empty tensor writes nothing and succeeds on every level and kernel.
TEST(ActivationKernels, EmptyTensor) {
    for (CpuLevel level : tavro_test::all_cpu_levels()) {
        if (!tavro_test::machine_supports(level)) continue;
        for (int kind : {1, 5, 9}) {
            tavro_test::LayerFixture f;
            f.input("in", 1, 1, 1, 0, {});
            auto l = f.make<x86::Activation>("Relu", {"in", "out"}, {}, {kind});
            tavro_test::TestRunEnv env;
            tavro_test::ScopedCpuLevel scoped(level);
            EXPECT_TRUE(l->forward(&env)) << tavro_test::cpu_level_name(level) << " kind " << kind;
        }
    }
}
}  // namespace
