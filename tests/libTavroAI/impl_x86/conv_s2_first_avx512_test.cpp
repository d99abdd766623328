// The AVX-512 first-layer kernel (fast3x3_s2_first_avx512) against the
// reference kernel through the kernel harness, at the avx512 level: 1 and 3
// input channels, float and 8-bit input, a single block narrower than 16 and
// several blocks, output rows narrower than one 16-column group (groups of
// 4), whole groups, a moved-back last group, input rows whose split leaves
// 1 to 15 pixels for the masked step, and both left pads.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "libTavroAI/impl_x86/conv_cases.h"
#include "support/kernel_harness.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::ConvCase;
using tavro_test::CpuLevel;
using tavro_test::FusedSpec;
using tavro_test::conv3x3_case;

constexpr const char* kStem = "fast3x3_s2_first_avx512";

std::vector<ConvCase> stem_cases() {
    return {
        conv3x3_case(kStem, 3, 16, 20, 32, 2, 2, 0, 1, 0, 1),                     // the model's pads, out.w 16
        conv3x3_case(kStem, 3, 16, 9, 66, 2, 2, 0, 1, 0, 1, 1, 1, true, true),    // 8-bit, out.w 33, split 66 = 4*16 + 2
        conv3x3_case(kStem, 1, 12, 11, 9, 2, 2, 1, 1, 1, 1),                      // one channel, narrow block, out.w 5
        conv3x3_case(kStem, 3, 32, 9, 37, 2, 2, 1, 1, 2, 0),                      // two blocks, out.w 19
        conv3x3_case(kStem, 1, 9, 7, 10, 2, 2, 0, 1, 1, 1, 1, 1, false, true),    // 8-bit, one channel, no bias
        conv3x3_case(kStem, 3, 15, 9, 9, 2, 2, 0, 1, 0, 1, 1, 1, true, true),     // odd width, 8-bit
        conv3x3_case(kStem, 3, 48, 5, 31, 2, 2, 1, 1, 1, 1, 1, 1, false),         // three blocks, out.w 16, split 15
        conv3x3_case(kStem, 3, 16, 6, 47, 2, 2, 0, 1, 1, 1),                      // out.w 24: a group moved back 8
        conv3x3_case(kStem, 1, 16, 3, 17, 2, 2, 1, 1, 0, 1, 1, 1, true, true),    // 8-bit, one channel, split 16 + 1
    };
}

using Param = std::tuple<ConvCase, FusedSpec>;

class X86StemAvx512 : public ::testing::TestWithParam<Param> {};

TEST_P(X86StemAvx512, MatchesReference) {
    const ConvCase& cc = std::get<0>(GetParam());
    tavro_test::KernelCheck c;
    c.what = tavro_test::conv_case_name(cc);
    c.level = CpuLevel::kAvx512;
    c.fused = std::get<1>(GetParam());
    c.expect_kernel = cc.kernel;
    TAVRO_REQUIRE_CPU_LEVEL(c.level);
    // The reference copy is built first; the tested copy of an 8-bit case
    // holds the pixels, the reference copy the same pixels normalised.
    int copies = 0;
    tavro_test::check_kernel<x86::Conv>(
        c, [&](tavro_test::LayerFixture& f) { return tavro_test::build_conv(f, cc, copies++ > 0); },
        [](x86::Conv& l) { return l.forward_reference(); });
}

INSTANTIATE_TEST_SUITE_P(Cases, X86StemAvx512,
                         ::testing::Combine(::testing::ValuesIn(stem_cases()),
                                            ::testing::ValuesIn(tavro_test::fusable_specs())),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             return tavro_test::legal_test_name(tavro_test::conv_case_name(std::get<0>(info.param)) +
                                                                "_avx512_" +
                                                                tavro_test::fused_spec_name(std::get<1>(info.param)));
                         });

}  // namespace
