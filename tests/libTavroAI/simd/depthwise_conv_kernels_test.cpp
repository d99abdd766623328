// Every depthwise and grouped convolution kernel against the reference
// (the scalar depthwise kernel, the grouped reference), through the kernel
// harness, on every feature level whose selection picks it.
//
// The cases come from each kernel's block arithmetic: the channel counts it
// takes (multiples of 4 up to 40 and the model's own), then, on one of them,
// the column split (left / right borders from pads and stride, four-column
// interior steps, 0..3 leftover columns, outputs with no interior at all;
// on nine channel blocks the 8-, 4-, 3-, 2- and 1-column steps),
// clipped kernel rows, odd widths, stride 2 with the model's pads, 5 x 5,
// no bias, and each activation that may follow. Each case names the kernel
// that must take it, so a fast row cannot quietly fall back.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "libTavroAI/simd/depthwise_conv.h"
#include "libTavroAI/simd/depthwise_conv_shapes.h"
#include "support/kernel_harness.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::FusedSpec;
using tavro_test::LayerFixture;
using depthwise_test::Level;
using depthwise_test::Shape;
using depthwise_test::build;
using depthwise_test::dw;
using depthwise_test::gr;
using depthwise_test::shape_name;

enum class Family { k3x3s1, kGeneral, kGrouped };

// A kernel and the channel counts (grouped: per-group output channels) its
// selection row takes in its table.
struct Variant {
    const char* kernel;
    Family family;
    bool (*takes)(int channels);
};

bool x16(int c) { return c % 16 == 0; }
bool x8_avx2(int c) { return c % 8 == 0 && c % 16 != 0; }
bool x8_sse(int c) { return c % 8 == 0; }
bool x4_sse(int c) { return c % 4 == 0 && c % 8 != 0; }
bool scalar(int c) { return c % 4 != 0; }

const Variant kSseVariants[] = {
    {"depthwise3x3_s1_x8_sse", Family::k3x3s1, x8_sse},
    {"depthwise3x3_s1_x4_sse", Family::k3x3s1, x4_sse},
    {"depthwise_conv_scalar", Family::k3x3s1, scalar},
    {"depthwise_x8_sse", Family::kGeneral, x8_sse},
    {"depthwise_x4_sse", Family::kGeneral, x4_sse},
    {"depthwise_conv_scalar", Family::kGeneral, scalar},
    {"grouped_x8_sse", Family::kGrouped, x8_sse},
    {"grouped_x4_sse", Family::kGrouped, x4_sse},
};

const Variant kAvx2Variants[] = {
    {"depthwise3x3_s1_x16_avx2", Family::k3x3s1, x16},
    {"depthwise3x3_s1_x8_avx2", Family::k3x3s1, x8_avx2},
    {"depthwise3x3_s1_x4_sse", Family::k3x3s1, x4_sse},
    {"depthwise_conv_scalar", Family::k3x3s1, scalar},
    {"depthwise_x16_avx2", Family::kGeneral, x16},
    {"depthwise_x8_avx2", Family::kGeneral, x8_avx2},
    {"depthwise_x4_sse", Family::kGeneral, x4_sse},
    {"depthwise_conv_scalar", Family::kGeneral, scalar},
    {"grouped_x16_avx2", Family::kGrouped, x16},
    {"grouped_x8_avx2", Family::kGrouped, x8_avx2},
    {"grouped_x4_sse", Family::kGrouped, x4_sse},
};

struct Case {
    const char* kernel;
    Shape s;
    FusedSpec fused;
};

// Base shape of a family on c channels (grouped: 2 groups of c).
Shape base(Family f, int c) {
    switch (f) {
        case Family::k3x3s1:
            return dw(c, 5, 9, 3, 1, 1, 1, 1, 1);  // out 9: border 1, one step, 3 left over, border 1
        case Family::kGeneral:
            return dw(c, 8, 10, 3, 0, 1, 0, 1, 2);  // the model's stride 2: out 5 = one step + right border
        case Family::kGrouped:
            return gr(2, c, 3, 6, 9, 3, 1, 1, 1);
    }
    return {};
}

// The column split, row clipping and window variants of a family.
std::vector<Shape> geometry(Family f, int c) {
    switch (f) {
        case Family::k3x3s1:
            return {
                dw(c, 4, 3, 3, 1, 1, 1, 1, 1),    // out 3: borders only, no interior
                dw(c, 4, 5, 3, 1, 1, 1, 1, 1),    // out 5: 3 columns past the borders, no interior
                dw(c, 3, 6, 3, 1, 1, 1, 1, 1),    // out 6: exactly one step between the borders
                dw(c, 3, 13, 3, 1, 1, 1, 1, 1),   // odd width: two steps and 3 left over
                dw(c, 1, 8, 3, 1, 1, 1, 1, 1),    // one row: kernel rows clipped above and below
                dw(c, 2, 1, 3, 1, 1, 1, 1, 1),    // one column: kernel columns clipped on both sides
                dw(c, 6, 10, 3, 0, 0, 0, 0, 1),   // no padding: all interior plus leftovers
                dw(c, 5, 11, 3, 0, 2, 2, 0, 1),   // asymmetric pads
                dw(c, 14, 14, 3, 1, 1, 1, 1, 1, false),  // the model's 14 x 14, no bias
            };
        case Family::kGeneral:
            return {
                dw(c, 14, 14, 3, 0, 1, 0, 1, 2),  // the model's stride 2: 7 x 7, column 6 reads the pad
                dw(c, 6, 6, 3, 0, 1, 0, 1, 2),    // out 3: right border only, no interior
                dw(c, 8, 8, 3, 0, 1, 0, 1, 2),    // out 4: 3 columns and the right border
                dw(c, 9, 11, 3, 0, 1, 0, 1, 2),   // odd input
                dw(c, 7, 9, 3, 1, 1, 1, 1, 2),    // stride 2 with pad 1 on both sides
                dw(c, 7, 12, 5, 2, 2, 2, 2, 1),   // 5 x 5 stride 1: two border columns a side
                dw(c, 9, 13, 5, 2, 2, 2, 2, 2),   // 5 x 5 stride 2
                dw(c, 5, 6, 5, 2, 2, 2, 2, 1),    // 5 x 5, out 6: no interior
                dw(c, 3, 7, 1, 0, 0, 0, 0, 1),    // 1 x 1
                {6, 10, c, c, c, 3, 3, 1, 1, 1, 1, 1, 2, 1, true},  // stride 1 across, 2 down
                dw(c, 8, 10, 3, 0, 1, 0, 1, 2, false),  // no bias
            };
        case Family::kGrouped:
            return {
                gr(2, c, 3, 7, 9, 3, 2, 1, 2),    // dilation 2, taps clipped at every border
                gr(2, c, 2, 9, 11, 3, 1, 2, 2),   // dilation 2, stride 2
                {8, 10, 6, 2 * c, 2, 3, 3, 0, 1, 0, 1, 2, 2, 1, true},  // the model's stride-2 pads
                gr(1, c, 5, 5, 7, 3, 1, 1, 1),    // one group: a dense convolution
                gr(3, c, 2, 5, 8, 3, 1, 1, 1),    // three groups
                gr(2, c, 1, 6, 9, 5, 2, 1, 1),    // 5 x 5, one input channel per group
                gr(2, c, 4, 4, 5, 3, 1, 1, 1),    // out 5: no interior
                gr(2, c, 3, 3, 11, 3, 1, 1, 1),   // odd width
                gr(4, c, 1, 3, 6, 1, 0, 1, 1),    // 1 x 1
                gr(2, c, 3, 6, 9, 3, 1, 1, 1, false),  // no bias
            };
    }
    return {};
}

// The interior steps: eight (one-register blocks) or four columns at a
// time, then four, then 3, 2 or 1 columns with several channel blocks side
// by side. Run on nine blocks, so every grouping of blocks leaves one over.
std::vector<Shape> interior_steps(Family f, int c) {
    switch (f) {
        case Family::k3x3s1:
            return {
                dw(c, 3, 17, 3, 1, 1, 1, 1, 1),  // interior 15 = 8 + 4 + 3 (4 + 4 + 4 + 3)
                dw(c, 3, 12, 3, 1, 1, 1, 1, 1),  // interior 10 = 8 + 2
                dw(c, 3, 11, 3, 1, 1, 1, 1, 1),  // interior 9 = 8 + 1
            };
        case Family::kGeneral:
            return {
                dw(c, 5, 32, 3, 0, 1, 0, 1, 2),  // out 16: interior 15, column 15 reads the pad
                dw(c, 5, 22, 3, 0, 1, 0, 1, 2),  // out 11: interior 10
                dw(c, 5, 20, 3, 0, 1, 0, 1, 2),  // out 10: interior 9
                dw(c, 4, 15, 5, 2, 2, 1, 1, 1),  // 5 x 5 (width from the layer): interior 11 = 8 + 3
            };
        case Family::kGrouped:
            break;
    }
    return {};
}

std::vector<Case> cases_for(const Variant* variants, size_t count) {
    static const int kModelChannels[] = {16, 24, 40, 48, 72, 88, 96, 120, 144, 240, 288, 576};
    std::vector<Case> out;
    const std::vector<FusedSpec> acts = tavro_test::fusable_specs();
    for (size_t v = 0; v < count; ++v) {
        const Variant& var = variants[v];
        const bool grouped = var.family == Family::kGrouped;
        std::vector<int> channels;
        if (var.takes == scalar) {
            channels = {1, 2, 3, 5, 6, 7, 13};
        } else {
            for (int c = 4; c <= 40; c += 4)
                if (var.takes(c)) channels.push_back(c);
            if (!grouped)
                for (int c : kModelChannels)
                    if (c > 40 && var.takes(c)) channels.push_back(c);
        }
        for (int c : channels) out.push_back({var.kernel, base(var.family, c), acts[0]});
        // Column split and window on a count with more than one block.
        const int c = channels.size() > 1 ? channels[1] : channels[0];
        for (const Shape& s : geometry(var.family, c)) out.push_back({var.kernel, s, acts[0]});
        for (size_t a = 1; a < acts.size(); ++a) out.push_back({var.kernel, base(var.family, c), acts[a]});
        if (var.takes != scalar) {
            const int block = var.takes == x4_sse ? 4 : var.takes == x16 ? 16 : 8;
            for (const Shape& s : interior_steps(var.family, 9 * block)) out.push_back({var.kernel, s, acts[0]});
        }
        // The vector depthwise kernels take unit-spacing taps: a dilated
        // depthwise layer of any channel count goes to the scalar kernel.
        if (var.takes == scalar && var.family == Family::kGeneral) {
            for (int dc : {8, 16, 12}) {
                Shape s = dw(dc, 9, 9, 3, 2, 2, 2, 2, 1);
                s.dilation = 2;
                out.push_back({var.kernel, s, acts[0]});
            }
            Shape s = dw(16, 9, 10, 3, 0, 1, 0, 1, 2);
            s.dilation = 2;
            out.push_back({var.kernel, s, acts[1]});
        }
    }
    return out;
}


void PrintTo(const Case& k, std::ostream* os) {
    *os << k.kernel << " " << shape_name(k.s) << " " << tavro_test::fused_spec_name(k.fused);
}

class DepthwiseKernels : public ::testing::TestWithParam<std::tuple<Case, Level>> {};

TEST_P(DepthwiseKernels, MatchesReference) {
    const Case& k = std::get<0>(GetParam());
    const Level& lv = std::get<1>(GetParam());
    TAVRO_REQUIRE_CPU_LEVEL(lv.level);
    tavro_test::KernelCheck c;
    c.what = std::string(k.kernel) + " " + shape_name(k.s) + " " + tavro_test::fused_spec_name(k.fused);
    c.level = lv.level;
    c.fp16 = lv.fp16;
    c.fused = k.fused;
    c.expect_kernel = k.kernel;
    const Shape s = k.s;
    tavro_test::check_kernel<simd::DepthwiseConv>(
        c, [s](LayerFixture& f) { return build(f, s); },
        [](simd::DepthwiseConv& l) { return l.forward_reference(); });
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<Case, Level>>& p) {
    const Case& k = std::get<0>(p.param);
    const Level& lv = std::get<1>(p.param);
    return tavro_test::legal_test_name(std::string(k.kernel) + "_" + shape_name(k.s) + "_" +
                                       tavro_test::fused_spec_name(k.fused) + "_" +
                                       depthwise_test::level_name(lv) + "_" +
                                       std::to_string(p.index));
}

// The SSE table: every level without AVX2, and AVX2 + FMA with fp16 set.
INSTANTIATE_TEST_SUITE_P(SseTable, DepthwiseKernels,
                         ::testing::Combine(::testing::ValuesIn(cases_for(kSseVariants, std::size(kSseVariants))),
                                            ::testing::ValuesIn(depthwise_test::sse_table_levels())),
                         case_name);

// The AVX2 + FMA table.
INSTANTIATE_TEST_SUITE_P(Avx2Table, DepthwiseKernels,
                         ::testing::Combine(::testing::ValuesIn(cases_for(kAvx2Variants, std::size(kAvx2Variants))),
                                            ::testing::ValuesIn(depthwise_test::avx2_table_levels())),
                         case_name);

}  // namespace
