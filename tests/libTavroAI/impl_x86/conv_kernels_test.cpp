// Hand-tuned convolution kernels against the reference kernel: shapes built
// around each kernel's register block (channel blocks whole, narrower than
// the block, several; pixel and column groups whole and partial; the pads,
// strides and dilations each selection row admits), every fused activation,
// on AVX + FMA with and without AVX2, and at the AVX-512 level (where the
// pointwise and first-layer cases take the AVX-512 rows).
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "libTavroAI/conv_cases.h"
#include "libTavroAI/impl_x86/conv.h"
#include "support/kernel_harness.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::ConvCase;
using tavro_test::CpuLevel;
using tavro_test::FusedSpec;
using tavro_test::conv3x3_case;
using tavro_test::pointwise_case;

std::vector<ConvCase> kernel_cases() {
    std::vector<ConvCase> v = {
        // fast1x1_b16: one block narrower than 16, whole blocks; 6-pixel
        // groups with 0..5 pixels left over (1..3 merged with the last
        // group into two tiles).
        pointwise_case("fast1x1_b16", 16, 16, 56, 56),  // the model's first projection
        pointwise_case("fast1x1_b16", 5, 9, 5, 5),      // narrowest single block, 25 pixels
        pointwise_case("fast1x1_b16", 13, 12, 3, 3),
        pointwise_case("fast1x1_b16", 7, 15, 1, 1),     // one pixel alone
        pointwise_case("fast1x1_b16", 33, 80, 2, 3),   // five blocks
        pointwise_case("fast1x1_b16", 300, 16, 3, 5),   // input channels in two chunks
        pointwise_case("fast1x1_b16", 8, 13, 1, 7, false),
        pointwise_case("fast1x1_b16", 10, 16, 1, 2),
        pointwise_case("fast1x1_b16", 10, 16, 1, 5),
        pointwise_case("fast1x1_b16", 10, 80, 2, 4),    // 8 pixels: 4 + 4
        pointwise_case("fast1x1_b16", 12, 14, 1, 11),   // 6 + 5
        // fast1x1_b24: 4-pixel groups, 4 + 1 pixels as 3 + 2
        pointwise_case("fast1x1_b24", 16, 72, 7, 8),
        pointwise_case("fast1x1_b24", 72, 24, 5, 5),
        pointwise_case("fast1x1_b24", 3, 17, 2, 2),
        pointwise_case("fast1x1_b24", 11, 20, 1, 5),
        pointwise_case("fast1x1_b24", 9, 23, 3, 1),
        pointwise_case("fast1x1_b24", 40, 240, 3, 3),
        pointwise_case("fast1x1_b24", 400, 48, 2, 4),   // three chunks
        pointwise_case("fast1x1_b24", 120, 21, 2, 2, false),
        pointwise_case("fast1x1_b24", 9, 24, 1, 1),
        pointwise_case("fast1x1_b24", 9, 24, 1, 6),
        pointwise_case("fast1x1_b24", 9, 48, 1, 7),
        pointwise_case("fast1x1_b24", 200, 19, 1, 9),   // two chunks, narrow block, 4 + 3 + 2
        // fast1x1_b32: 6-pixel groups of two 16-lane halves; 1..3 pixels
        // left merged with the last group (7 = 4 + 3 at full width, 9 =
        // 5 + 4), 4 and 5 as halves
        pointwise_case("fast1x1_b32", 96, 576, 7, 7),
        pointwise_case("fast1x1_b32", 576, 96, 7, 7),  // five chunks
        pointwise_case("fast1x1_b32", 6, 25, 4, 4),
        pointwise_case("fast1x1_b32", 17, 28, 1, 2),
        pointwise_case("fast1x1_b32", 19, 31, 5, 5),
        pointwise_case("fast1x1_b32", 1, 32, 3, 4),
        pointwise_case("fast1x1_b32", 130, 27, 3, 3, false),  // two chunks, narrow block
        pointwise_case("fast1x1_b32", 5, 32, 1, 1),
        pointwise_case("fast1x1_b32", 5, 64, 1, 4),
        pointwise_case("fast1x1_b32", 5, 32, 1, 5),
        pointwise_case("fast1x1_b32", 5, 29, 1, 7),     // halves of a narrow block
        pointwise_case("fast1x1_b32", 200, 64, 1, 7),   // two chunks, halves
        // fast3x3_s2_first: the model's stem (no padding before, one after),
        // 8-bit input, one input channel, narrow and two blocks; out.w 4, 5
        // (groups of 4 only) and 6 .. 13 around the 6-column group (whole
        // groups, a moved-back group of 4 or of 6).
        conv3x3_case("fast3x3_s2_first", 3, 16, 20, 20, 2, 2, 0, 1, 0, 1),
        conv3x3_case("fast3x3_s2_first", 3, 16, 16, 16, 2, 2, 0, 1, 0, 1, 1, 1, true, true),
        conv3x3_case("fast3x3_s2_first", 1, 12, 11, 9, 2, 2, 1, 1, 1, 1),
        conv3x3_case("fast3x3_s2_first", 3, 32, 9, 8, 2, 2, 1, 1, 2, 0),
        conv3x3_case("fast3x3_s2_first", 1, 9, 7, 10, 2, 2, 0, 1, 1, 1, 1, 1, false, true),
        conv3x3_case("fast3x3_s2_first", 3, 15, 9, 9, 2, 2, 0, 1, 0, 1, 1, 1, true, true),  // odd width, 8-bit
        conv3x3_case("fast3x3_s2_first", 3, 16, 5, 12, 2, 2, 0, 1, 0, 1),                    // out.w 6
        conv3x3_case("fast3x3_s2_first", 1, 16, 6, 13, 2, 2, 1, 1, 1, 1),                    // out.w 7
        conv3x3_case("fast3x3_s2_first", 3, 32, 5, 22, 2, 2, 0, 1, 1, 1, 1, 1, true, true),  // out.w 11, 8-bit
        conv3x3_case("fast3x3_s2_first", 3, 16, 4, 24, 2, 2, 1, 1, 1, 1, 1, 1, false),       // out.w 12
        conv3x3_case("fast3x3_s2_first", 3, 12, 7, 26, 2, 2, 1, 1, 0, 1),                    // out.w 13
        // Around the AVX-512 row's 16-column groups and 16-pixel split steps:
        // out.w 16, 19, 24 and 33 (whole groups, a moved-back last one),
        // rows of 15, 17 and 66 pixels (masked split leftovers), three blocks.
        conv3x3_case("fast3x3_s2_first", 3, 16, 20, 32, 2, 2, 0, 1, 0, 1),                     // out.w 16
        conv3x3_case("fast3x3_s2_first", 3, 16, 9, 66, 2, 2, 0, 1, 0, 1, 1, 1, true, true),    // out.w 33, 8-bit
        conv3x3_case("fast3x3_s2_first", 3, 32, 9, 37, 2, 2, 1, 1, 2, 0),                      // out.w 19
        conv3x3_case("fast3x3_s2_first", 3, 48, 5, 31, 2, 2, 1, 1, 1, 1, 1, 1, false),         // out.w 16
        conv3x3_case("fast3x3_s2_first", 3, 16, 6, 47, 2, 2, 0, 1, 1, 1),                      // out.w 24
        conv3x3_case("fast3x3_s2_first", 1, 16, 3, 17, 2, 2, 1, 1, 0, 1, 1, 1, true, true),    // one channel, 8-bit
        // fast3x3_out3_in4: 32 and 64 columns, no right padding.
        conv3x3_case("fast3x3_out3_in4", 4, 3, 5, 32, 1, 1, 1, 1, 1, 1),
        conv3x3_case("fast3x3_out3_in4", 4, 3, 4, 33, 1, 1, 1, 0, 1, 0),
        conv3x3_case("fast3x3_out3_in4", 4, 3, 6, 64, 1, 1, 1, 1, 1, 2, 1, 1, false),
        // fast3x3_s1_b24: out.w 3..6 and 56, narrow blocks, stride 2 down.
        conv3x3_case("fast3x3_s1_b24", 8, 24, 6, 5, 1, 1, 1, 1, 1, 1),
        conv3x3_case("fast3x3_s1_b24", 5, 17, 4, 3, 1, 1, 1, 1, 1, 1),
        conv3x3_case("fast3x3_s1_b24", 3, 23, 5, 4, 1, 1, 1, 0, 0, 2),
        conv3x3_case("fast3x3_s1_b24", 16, 48, 7, 6, 2, 1, 1, 1, 1, 1),
        conv3x3_case("fast3x3_s1_b24", 7, 24, 3, 56, 1, 1, 1, 1, 2, 2, 1, 1, false),
        // fast3x3_s1_b16
        conv3x3_case("fast3x3_s1_b16", 8, 16, 6, 4, 1, 1, 1, 1, 1, 1),
        conv3x3_case("fast3x3_s1_b16", 5, 9, 5, 6, 1, 1, 1, 1, 1, 1),
        conv3x3_case("fast3x3_s1_b16", 3, 15, 4, 5, 1, 1, 1, 0, 1, 1),
        conv3x3_case("fast3x3_s1_b16", 16, 32, 5, 7, 2, 1, 1, 1, 1, 1),
        conv3x3_case("fast3x3_s1_b16", 4, 16, 3, 56, 1, 1, 1, 1, 0, 0, 1, 1, false),
        // fast3x3_any_b16: no padding, wide padding, dilation, a row narrower
        // than the 4-column group of fast3x3_s1_b16.
        conv3x3_case("fast3x3_any_b16", 8, 16, 6, 6, 1, 1, 0, 0, 0, 0),
        conv3x3_case("fast3x3_any_b16", 5, 12, 7, 9, 1, 1, 2, 2, 2, 2),
        conv3x3_case("fast3x3_any_b16", 6, 16, 8, 10, 1, 1, 2, 2, 2, 2, 2, 2),
        conv3x3_case("fast3x3_any_b16", 4, 32, 4, 3, 1, 1, 1, 1, 1, 1),
        conv3x3_case("fast3x3_any_b16", 3, 16, 9, 9, 2, 1, 0, 3, 1, 0, 2, 1),
        conv3x3_case("fast3x3_any_b16", 7, 9, 4, 2, 1, 1, 1, 1, 1, 1, 1, 1, false),
        // fast3x3_s2_b16: out.w 5 and 4, no vertical padding.
        conv3x3_case("fast3x3_s2_b16", 16, 16, 9, 9, 2, 2, 1, 1, 1, 1),
        conv3x3_case("fast3x3_s2_b16", 8, 32, 8, 8, 2, 2, 1, 1, 1, 1),
        conv3x3_case("fast3x3_s2_b16", 5, 13, 10, 12, 2, 2, 1, 1, 0, 0, 1, 1, false),
        // fast3x3_out1_in3: one group, a moved-back second group, several.
        conv3x3_case("fast3x3_out1_in3", 3, 1, 4, 48, 1, 1, 1, 1, 1, 1),
        conv3x3_case("fast3x3_out1_in3", 3, 1, 3, 56, 1, 1, 1, 0, 1, 2),
        conv3x3_case("fast3x3_out1_in3", 3, 1, 5, 100, 1, 1, 1, 1, 1, 1, 1, 1, false),
        // fast3x3_s1_b4: 2 to 5 and 40 channels, out.w 6..13 and 56.
        conv3x3_case("fast3x3_s1_b4", 5, 2, 5, 6, 1, 1, 1, 1, 1, 1),
        conv3x3_case("fast3x3_s1_b4", 3, 3, 4, 7, 1, 1, 1, 0, 1, 1),
        conv3x3_case("fast3x3_s1_b4", 4, 4, 6, 8, 1, 1, 1, 1, 1, 1),
        conv3x3_case("fast3x3_s1_b4", 6, 5, 5, 9, 1, 1, 1, 1, 1, 1),
        conv3x3_case("fast3x3_s1_b4", 8, 40, 4, 13, 2, 1, 1, 1, 1, 1),
        conv3x3_case("fast3x3_s1_b4", 3, 8, 5, 56, 1, 1, 1, 1, 0, 2, 1, 1, false),
        // fast3x3_s2_d2_b4: dilated rows, several zero columns on the right.
        conv3x3_case("fast3x3_s2_d2_b4", 4, 3, 7, 16, 1, 2, 2, 2, 2, 2, 2, 2),
        conv3x3_case("fast3x3_s2_d2_b4", 3, 2, 6, 13, 2, 2, 2, 0, 1, 1, 1, 2),
        conv3x3_case("fast3x3_s2_d2_b4", 5, 4, 5, 20, 2, 2, 2, 5, 0, 0, 1, 2, false),
        // fast3x3_any_b4: strides, pads and dilations of every kind, and a
        // row narrower than fast3x3_s1_b4's 6 columns.
        conv3x3_case("fast3x3_any_b4", 5, 4, 6, 6, 2, 2, 1, 1, 1, 1),
        conv3x3_case("fast3x3_any_b4", 3, 3, 7, 9, 1, 1, 0, 0, 0, 0),
        conv3x3_case("fast3x3_any_b4", 4, 2, 8, 11, 2, 3, 3, 1, 2, 0, 2, 3),
        conv3x3_case("fast3x3_any_b4", 6, 4, 5, 4, 1, 1, 1, 1, 1, 1),
        conv3x3_case("fast3x3_any_b4", 3, 4, 9, 20, 1, 1, 1, 1, 1, 1, 1, 2, false),
    };
    return v;
}

using Param = std::tuple<ConvCase, CpuLevel, FusedSpec>;

class X86ConvKernel : public ::testing::TestWithParam<Param> {};

TEST_P(X86ConvKernel, MatchesReference) {
    const ConvCase& cc = std::get<0>(GetParam());
    tavro_test::KernelCheck c;
    c.what = tavro_test::conv_case_name(cc);
    c.level = std::get<1>(GetParam());
    c.fused = std::get<2>(GetParam());
    c.expect_kernel = tavro_test::hand_tuned_row(cc, c.level);
    TAVRO_REQUIRE_CPU_LEVEL(c.level);
    // The reference copy is built first; the tested copy of an 8-bit case
    // holds the pixels, the reference copy the same pixels normalised.
    int copies = 0;
    tavro_test::check_kernel<x86::Conv>(
        c, [&](tavro_test::LayerFixture& f) { return tavro_test::build_conv<x86::Conv>(f, cc, copies++ > 0); },
        [](x86::Conv& l) { return l.forward_reference(); });
}

std::string param_name(const ::testing::TestParamInfo<Param>& info) {
    return tavro_test::legal_test_name(tavro_test::conv_case_name(std::get<0>(info.param)) + "_" +
                                       tavro_test::cpu_level_name(std::get<1>(info.param)) + "_" +
                                       tavro_test::fused_spec_name(std::get<2>(info.param)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, X86ConvKernel,
    ::testing::Combine(::testing::ValuesIn(kernel_cases()), ::testing::Values(CpuLevel::kAvxFma, CpuLevel::kAvx2Fma,
                                                                                   CpuLevel::kAvx512),
                       ::testing::ValuesIn(tavro_test::fusable_specs())),
    param_name);

// The AVX-512 1 x 1 kernel: 16-lane blocks in groups of three (the last
// group one or two blocks), the last block moved back to end at oc or a
// single narrow block stored through a mask; tiles of up to 8 pixels (three
// blocks) or 12 (one or two) split evenly; pixel panels when the weights are
// cache-resident, whole channel groups over all pixels when they are not.
std::vector<ConvCase> avx512_pointwise_cases() {
    const char* k = "fast1x1_avx512";
    return {
        pointwise_case(k, 16, 16, 56, 56),   // the model's first projection: one block, many panels
        pointwise_case(k, 16, 72, 56, 56),   // 3 + 2 blocks, the last moved back by 8
        pointwise_case(k, 96, 576, 7, 7),    // twelve groups of three, 49 pixels as 7 x 7
        pointwise_case(k, 576, 96, 7, 7),    // weights not resident: groups outer
        pointwise_case(k, 88, 24, 5, 5),     // 2 blocks, 12 + 13 pixels
        pointwise_case(k, 24, 88, 3, 3),     // 3 + 3, the last moved back by 8
        pointwise_case(k, 40, 120, 2, 7),    // 3 + 3 + 2, 14 pixels as 7 + 7
        pointwise_case(k, 96, 40, 1, 1),     // one pixel alone
        pointwise_case(k, 5, 1, 3, 3),       // one output channel, masked
        pointwise_case(k, 13, 9, 1, 13),     // narrow block, 13 pixels as 7 + 6
        pointwise_case(k, 7, 15, 2, 3, false),
        pointwise_case(k, 3, 17, 4, 4),      // two blocks, the second moved back by 15
        pointwise_case(k, 1, 64, 3, 5),      // one input channel, 2 + 2 blocks
        pointwise_case(k, 33, 48, 1, 9),     // 9 pixels in one tile of 8 and one of 1
        pointwise_case(k, 200, 31, 2, 12),   // 24 pixels, two blocks as 12 + 12
        pointwise_case(k, 300, 80, 3, 9, false),  // not resident, 3 + 2 blocks
        pointwise_case(k, 64, 50, 13, 17),   // 221 pixels: panels of 48, 4 blocks, the last moved back by 14
    };
}

// At the avx512 level only, through the same check as the table above.
INSTANTIATE_TEST_SUITE_P(Avx512Pointwise, X86ConvKernel,
                         ::testing::Combine(::testing::ValuesIn(avx512_pointwise_cases()),
                                            ::testing::Values(CpuLevel::kAvx512),
                                            ::testing::ValuesIn(tavro_test::fusable_specs())),
                         param_name);

}  // namespace
