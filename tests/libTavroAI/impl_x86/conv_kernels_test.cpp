// Hand-tuned convolution kernels against the reference kernel: shapes built
// around each kernel's register block (channel blocks whole, narrower than
// the block, several; pixel and column groups whole and partial; the pads,
// strides and dilations each selection row admits), every fused activation,
// on AVX + FMA with and without AVX2.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "support/kernel_harness.h"
#include "libTavroAI/impl_x86/conv_cases.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::ConvCase;
using tavro_test::CpuLevel;
using tavro_test::FusedSpec;
using tavro_test::pointwise_case;

std::vector<ConvCase> kernel_cases() {
    std::vector<ConvCase> v = {
        // fast1x1_b16: one block narrower than 16, whole blocks; 4-pixel
        // groups with 0..3 pixels left over.
        pointwise_case("fast1x1_b16", 16, 16, 56, 56),  // the model's first projection
        pointwise_case("fast1x1_b16", 5, 9, 5, 5),      // narrowest single block, 25 pixels
        pointwise_case("fast1x1_b16", 13, 12, 3, 3),
        pointwise_case("fast1x1_b16", 7, 15, 1, 1),     // one pixel alone
        pointwise_case("fast1x1_b16", 33, 80, 2, 3),   // five blocks
        pointwise_case("fast1x1_b16", 300, 16, 3, 5),   // input channels in two chunks
        pointwise_case("fast1x1_b16", 8, 13, 1, 7, false),
        // fast1x1_b24
        pointwise_case("fast1x1_b24", 16, 72, 7, 8),
        pointwise_case("fast1x1_b24", 72, 24, 5, 5),
        pointwise_case("fast1x1_b24", 3, 17, 2, 2),
        pointwise_case("fast1x1_b24", 11, 20, 1, 5),
        pointwise_case("fast1x1_b24", 9, 23, 3, 1),
        pointwise_case("fast1x1_b24", 40, 240, 3, 3),
        pointwise_case("fast1x1_b24", 400, 48, 2, 4),   // three chunks
        pointwise_case("fast1x1_b24", 120, 21, 2, 2, false),
        // fast1x1_b32
        pointwise_case("fast1x1_b32", 96, 576, 7, 7),
        pointwise_case("fast1x1_b32", 576, 96, 7, 7),  // five chunks
        pointwise_case("fast1x1_b32", 6, 25, 4, 4),
        pointwise_case("fast1x1_b32", 17, 28, 1, 2),
        pointwise_case("fast1x1_b32", 19, 31, 5, 5),
        pointwise_case("fast1x1_b32", 1, 32, 3, 4),
        pointwise_case("fast1x1_b32", 130, 27, 3, 3, false),  // two chunks, narrow block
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
    c.expect_kernel = cc.kernel;
    TAVRO_REQUIRE_CPU_LEVEL(c.level);
    // The reference copy is built first; the tested copy of an 8-bit case
    // holds the pixels, the reference copy the same pixels normalised.
    int copies = 0;
    tavro_test::check_kernel<x86::Conv>(
        c, [&](tavro_test::LayerFixture& f) { return tavro_test::build_conv(f, cc, copies++ > 0); },
        [](x86::Conv& l) { return l.forward_reference(); });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, X86ConvKernel,
    ::testing::Combine(::testing::ValuesIn(kernel_cases()), ::testing::Values(CpuLevel::kAvxFma, CpuLevel::kAvx2Fma),
                       ::testing::ValuesIn(tavro_test::fusable_specs())),
    [](const ::testing::TestParamInfo<Param>& info) {
        return tavro_test::legal_test_name(tavro_test::conv_case_name(std::get<0>(info.param)) + "_" +
                                           tavro_test::cpu_level_name(std::get<1>(info.param)) + "_" +
                                           tavro_test::fused_spec_name(std::get<2>(info.param)));
    });

}  // namespace
