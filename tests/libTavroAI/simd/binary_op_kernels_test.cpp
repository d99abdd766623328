// BinaryOp kernels (same shape, spatial, channel and general broadcast; 4, 8
// and 16 lanes) against the reference: additions with every fusable activation and
// relu_after, multiplications, in place on A and out of place, on every CPU
// level.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "libTavroAI/simd/activation.h"
#include "libTavroAI/simd/binary_op.h"
#include "support/kernel_harness.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::CpuLevel;
using tavro_test::FusedSpec;
using tavro_test::KernelCheck;
using tavro_test::LayerFixture;

struct Dims {
    int h, w, c;
};
// The output takes the larger channel count of a and b; relu_after is handed to the layer as its
// second parameter.
struct OperandCase {
    Dims a, b;
    int relu_after;
};

enum class Family { kSame, kSpatial, kChannel, kGeneral };
const char* family_name(Family f) {
    switch (f) {
        case Family::kSame: return "same";
        case Family::kSpatial: return "spatial";
        case Family::kChannel: return "channel";
        default: return "general";
    }
}

// The model's channel counts (16 .. 576) and every count 1 .. 40.
const int kModelChannels[] = {16, 24, 40, 48, 72, 96, 120, 144, 288, 576};

std::vector<OperandCase> cases(Family f) {
    std::vector<OperandCase> v;
    switch (f) {
        case Family::kSame:
            // Odd counts get relu_after 1 and even ones 0, so multiples of 8 run without it in
            // this loop. The 14x14x40 case below is the one that sets it on a count the 8-lane row
            // takes.
            for (int n = 1; n <= 40; ++n) v.push_back({{1, 1, n}, {1, 1, n}, n % 2});
            v.push_back({{28, 28, 24}, {28, 28, 24}, 0});
            v.push_back({{14, 14, 40}, {14, 14, 40}, 1});
            v.push_back({{1, 1, 3}, {1, 1, 3}, 0});
            break;
        case Family::kSpatial:
            // A step of 3 still meets every remainder modulo 8: 1, 4, 7, 10, 13, 16, 19, 22 leave
            // 1, 4, 7, 2, 5, 0, 3, 6.
            for (int c = 1; c <= 40; c += 3) {
                v.push_back({{3, 2, c}, {1, 1, c}, 1});  // relu_after is ignored here
                // A is the broadcast operand here, so the output has B's shape and the in-place
                // runs skip the case.
                v.push_back({{1, 1, c}, {2, 3, c}, 0});
            }
            for (int c : kModelChannels) v.push_back({{7, 7, c}, {1, 1, c}, 0});
            break;
        case Family::kChannel:
            // Starts at 2 because with c = 1 both operands would have one channel and the same
            // shape. 8 and 32 are the counts in this loop that fill whole groups of 8.
            for (int c = 2; c <= 40; c += 3) {
                v.push_back({{4, 4, c}, {4, 4, 1}, 1});
                v.push_back({{3, 5, 1}, {3, 5, c}, 0});
            }
            for (int c : {16, 24, 96}) v.push_back({{7, 7, c}, {7, 7, 1}, 0});
            break;
        case Family::kGeneral:
            // Equal channels, but only the width is stretched (3 against 1), so B is neither A's
            // shape nor a single pixel and no vector family fits.
            v.push_back({{2, 3, 4}, {2, 1, 4}, 1});
            v.push_back({{2, 3, 8}, {1, 3, 8}, 0});
            v.push_back({{3, 3, 16}, {1, 3, 1}, 0});
            v.push_back({{3, 1, 5}, {3, 4, 5}, 0});
            v.push_back({{4, 4, 1}, {2, 2, 8}, 0});  // channels differ, sizes differ
            break;
    }
    return v;
}

std::string expected_kernel(Family f, const OperandCase& oc, CpuLevel level) {
    // Comes first because the general family has one scalar kernel whatever the level or channel
    // count.
    if (f == Family::kGeneral) return "binary_general_scalar";
    const int out_c = oc.a.c > oc.b.c ? oc.a.c : oc.b.c;
    // The output's channel count decides, not A's: A 3x5x1 with B 3x5x8 gives out_c 8 and may take
    // 8 lanes, while 20 channels leave 20 % 8 = 4 and stay on 4 lanes.
    const bool wide = tavro_test::level_at_least(level, CpuLevel::kAvx2Fma) && out_c % 8 == 0;
    const std::string base = f == Family::kSame ? "binary_same_shape" : f == Family::kSpatial ? "binary_spatial"
                                                                                             : "binary_channel";
    // Tested before wide is used, since 17 channels take the 16-lane kernel here but the 4-lane
    // one at kAvx2Fma.
    if (level == CpuLevel::kAvx512) return base + "16_avx512";  // any channel count
    return base + (wide ? "8_avx2" : "4_sse");
}

using Param = std::tuple<Family, bool /*add*/, FusedSpec, bool /*in place*/, CpuLevel>;

class BinaryOpKernels : public ::testing::TestWithParam<Param> {};

TEST_P(BinaryOpKernels, MatchTheReference) {
    const Family family = std::get<0>(GetParam());
    const bool add = std::get<1>(GetParam());
    const FusedSpec fused = std::get<2>(GetParam());
    const bool in_place = std::get<3>(GetParam());
    const CpuLevel level = std::get<4>(GetParam());
    TAVRO_REQUIRE_CPU_LEVEL(level);
    for (const OperandCase& oc : cases(family)) {
        // In place only where the output has A's shape.
        const bool a_is_out = oc.a.h >= oc.b.h && oc.a.w >= oc.b.w && oc.a.c >= oc.b.c;
        // A 1x1x4 with B 2x3x4 is passed over here, as A's tensor cannot stand for the larger
        // output; the out-of-place instances still run it.
        if (in_place && !a_is_out) continue;
        KernelCheck c;
        c.what = std::string(family_name(family)) + " A " + std::to_string(oc.a.h) + "x" + std::to_string(oc.a.w) +
                 "x" + std::to_string(oc.a.c) + " B " + std::to_string(oc.b.h) + "x" + std::to_string(oc.b.w) +
                 "x" + std::to_string(oc.b.c) + " relu_after " + std::to_string(oc.relu_after);
        c.level = level;
        c.fused = fused;
        // A named local, because c_str() points into it and the name is needed until check_kernel
        // returns.
        const std::string want = expected_kernel(family, oc, level);
        c.expect_kernel = want.c_str();
        tavro_test::check_kernel<simd::BinaryOp>(
            c,
            [&](LayerFixture& f) {
                f.input("a", 1, oc.a.h, oc.a.w, oc.a.c, f.random(size_t(oc.a.h) * oc.a.w * oc.a.c));
                f.input("b", 1, oc.b.h, oc.b.w, oc.b.c, f.random(size_t(oc.b.h) * oc.b.w * oc.b.c));
                // Op 0 adds and op 2 multiplies. The last tensor name is the output, so repeating
                // "a" makes the layer write over its first operand.
                return f.make<simd::BinaryOp>(add ? "Add" : "Mul", {"a", "b", in_place ? "a" : "out"}, {},
                                              {add ? 0 : 2, oc.relu_after});
            },
            [](simd::BinaryOp& l) { return l.forward_reference(); });
        // A fatal failure inside check_kernel only leaves that function, so without this test the
        // loop would go on to the next shapes.
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    All, BinaryOpKernels,
    ::testing::Combine(::testing::Values(Family::kSame, Family::kSpatial, Family::kChannel, Family::kGeneral),
                       ::testing::Bool(), ::testing::ValuesIn(tavro_test::fusable_specs()), ::testing::Bool(),
                       ::testing::ValuesIn(tavro_test::all_cpu_levels())),
    [](const ::testing::TestParamInfo<Param>& i) {
        // gtest needs a distinct name for each instance, so all five tuple members go into it.
        return std::string(family_name(std::get<0>(i.param))) + (std::get<1>(i.param) ? "_add_" : "_mul_") +
               tavro_test::fused_spec_name(std::get<2>(i.param)) +
               (std::get<3>(i.param) ? "_inplace_" : "_outofplace_") + tavro_test::cpu_level_name(std::get<4>(i.param));
    });

// The model's bias addition: B is a weight tensor.
TEST(BinaryOpKernels, BiasWeightOperand) {
    for (CpuLevel level : tavro_test::all_cpu_levels()) {
        KernelCheck c;
        c.what = std::string("bias ") + tavro_test::cpu_level_name(level);
        c.level = level;
        // 3 channels: the 4-lane family below AVX-512, where any count takes 16.
        c.expect_kernel = level == CpuLevel::kAvx512 ? "binary_same_shape16_avx512" : "binary_same_shape4_sse";
        // Passes over one unsupported level and keeps the loop going for the others.
        if (!tavro_test::machine_supports(level)) continue;
        tavro_test::check_kernel<simd::BinaryOp>(
            c,
            [](LayerFixture& f) {
                f.input("x", 1, 1, 1, 3, f.random(3));
                f.weight("bias", 1, 1, 1, 3, f.random(3), NHWC);
                // Only x is listed as input, and it is the output too; the second operand comes
                // from the weight list instead of the tensor list.
                return f.make<simd::BinaryOp>("Add", {"x", "x"}, {"bias"}, {0, 0});
            },
            [](simd::BinaryOp& l) { return l.forward_reference(); });
    }
}

// A channel broadcast where neither operand has one channel is refused by
// shape inference and by forward (it would read past the smaller operand),
// without claiming the fused activation.
TEST(BinaryOpKernels, ChannelBroadcastWithoutAOneChannelOperandIsRefused) {
    for (CpuLevel level : tavro_test::all_cpu_levels()) {
        if (!tavro_test::machine_supports(level)) continue;
        LayerFixture f;
        // 8 channels against 2 at equal height and width: the larger count is a multiple of the
        // smaller, yet it is still no valid broadcast.
        f.input("a", 1, 4, 4, 8, f.random(128));
        f.input("b", 1, 4, 4, 2, f.random(32));
        auto l = f.make<simd::BinaryOp>("Add", {"a", "b", "out"}, {}, {0, 0});
        EXPECT_FALSE(l->reshape());
        // Runs in place on the sum's output, which makes it the activation a fusion would claim. A
        // skip_once still false at the end shows the failed forward left it to do its own work.
        auto relu = f.make<simd::Activation>("Relu", {"out", "out"}, {}, {1});
        tavro_test::TestRunEnv env;
        tavro_test::ScopedCpuLevel scoped(level);
        EXPECT_FALSE(l->forward(&env)) << tavro_test::cpu_level_name(level);
        // The reference path must refuse these operands as well, so the result does not depend on
        // which kernel is selected.
        EXPECT_FALSE(l->forward_reference());
        EXPECT_FALSE(relu->skip_once);
    }
}

TEST(BinaryOpKernels, UnknownOpIsRefused) {
    LayerFixture f;
    f.input("a", 1, 2, 2, 8, f.random(32));
    f.input("b", 1, 2, 2, 8, f.random(32));
    // Both operands have the same valid shape, so op 1, which lies between the accepted 0 and 2,
    // is the only thing left to refuse.
    auto l = f.make<simd::BinaryOp>("BinaryOp", {"a", "b", "out"}, {}, {1, 0});
    tavro_test::TestRunEnv env;
    EXPECT_FALSE(l->forward(&env));
}

}  // namespace
