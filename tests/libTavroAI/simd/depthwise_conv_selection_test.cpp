// The depthwise selection: one case per row of the SSE and of the AVX2 + FMA
// table, on every feature level that uses the table (the SSE table also on
// AVX2 + FMA with fp16 set). Each case checks the name the query returns,
// the row forward runs, its result, and whether a following ReLU was fused:
// the vector kernels claim it, the scalar kernel never does, and a refused
// grouped layer writes nothing and claims nothing.
#include <gtest/gtest.h>

#include <iterator>
#include <ostream>
#include <string>

#include "libTavroAI/simd/depthwise_conv_shapes.h"
#include "support/kernel_harness.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using depthwise_test::dw;
using depthwise_test::gr;
using depthwise_test::Level;
using depthwise_test::Shape;

// The kernel name is more than an expected string: the test derives from it whether forward should
// succeed and whether the ReLU should be fused, so a new row needs no flags but its name must
// match exactly.
struct Row {
    const char* kernel;
    Shape s;
};

// Zero channels also means zero groups, and build divides by the group count, so this shape must
// pass through with_channels first. Output is 4 x 6, since 6 + 1 + 1 - 3 + 1 = 6.
const Shape kS1 = dw(0, 4, 6, 3, 1, 1, 1, 1, 1);  // channels filled in below
// Padded on the right and bottom only: (8 + 1 - 3) / 2 + 1 = 4 outputs a side.
const Shape kS2 = dw(0, 8, 8, 3, 0, 1, 0, 1, 2);

// Setting all three counts alike keeps the shape depthwise, with one input channel per group. The
// shape is taken by value, so the shared constants stay unchanged.
Shape with_channels(Shape s, int c) {
    s.in_c = s.out_c = s.group = c;
    return s;
}
// The pads stay as they were, so the output shrinks: a 3-tap kernel then spans 5, and kS1 goes
// from 4 x 6 to 2 x 4.
Shape dilated(Shape s) {
    s.dilation = 2;
    return s;
}

// Depthwise rows step through 16, 12 and 6 channels: a multiple of 8, of 4 only, and of neither.
// Grouped rows go by output channels per group, not the total: 2 groups of 2 make 4 outputs and
// are still refused. The rows copy kS1 and kS2, which must stay defined above.
const Row kSseRows[] = {
    {"depthwise3x3_s1_x8_sse", with_channels(kS1, 16)},
    {"depthwise3x3_s1_x4_sse", with_channels(kS1, 12)},
    {"depthwise_conv_scalar", with_channels(kS1, 6)},
    {"depthwise_conv_scalar", dilated(with_channels(kS1, 16))},  // unit-spacing kernels take no dilation
    {"depthwise_x8_sse", with_channels(kS2, 16)},
    {"depthwise_x4_sse", with_channels(kS2, 12)},
    {"depthwise_conv_scalar", with_channels(kS2, 6)},
    {"depthwise_conv_scalar", dilated(with_channels(kS2, 8))},
    {"grouped_x8_sse", gr(2, 8, 3, 5, 6, 3, 1, 1, 1)},
    {"grouped_x4_sse", gr(2, 4, 3, 5, 6, 3, 1, 1, 1)},
    {"grouped_x4_sse", gr(2, 4, 3, 9, 9, 3, 2, 1, 2)},  // grouped kernels apply the dilation
    {"grouped_refused", gr(2, 2, 2, 5, 6, 3, 1, 1, 1)},
};

// Here 16 channels take the x16 kernels, while 24, a multiple of 8 but not of 16, takes x8. Two
// groups of 8 also take x8 although they total 16.
const Row kAvx2Rows[] = {
    {"depthwise3x3_s1_x16_avx2", with_channels(kS1, 16)},
    {"depthwise3x3_s1_x8_avx2", with_channels(kS1, 24)},
    {"depthwise3x3_s1_x4_sse", with_channels(kS1, 12)},
    {"depthwise_conv_scalar", with_channels(kS1, 6)},
    {"depthwise_conv_scalar", dilated(with_channels(kS1, 16))},
    {"depthwise_x16_avx2", with_channels(kS2, 16)},
    {"depthwise_x8_avx2", with_channels(kS2, 24)},
    {"depthwise_x4_sse", with_channels(kS2, 12)},
    {"depthwise_conv_scalar", with_channels(kS2, 6)},
    {"depthwise_conv_scalar", dilated(with_channels(kS2, 16))},
    {"grouped_x16_avx2", gr(2, 16, 3, 5, 6, 3, 1, 1, 1)},
    {"grouped_x8_avx2", gr(2, 8, 3, 5, 6, 3, 1, 1, 1)},
    {"grouped_x8_avx2", gr(2, 24, 1, 5, 6, 3, 1, 1, 2)},
    {"grouped_x4_sse", gr(2, 4, 3, 5, 6, 3, 1, 1, 1)},
    {"grouped_refused", gr(2, 2, 2, 5, 6, 3, 1, 1, 1)},
    {"grouped_refused", gr(3, 6, 1, 5, 6, 3, 1, 1, 1)},
};


void PrintTo(const Row& r, std::ostream* os) { *os << r.kernel << " " << depthwise_test::shape_name(r.s); }

class DepthwiseSelection : public ::testing::TestWithParam<std::tuple<Row, Level>> {};

TEST_P(DepthwiseSelection, RunsTheRowsKernel) {
    const Row& row = std::get<0>(GetParam());
    const Level& lv = std::get<1>(GetParam());
    TAVRO_REQUIRE_CPU_LEVEL(lv.level);
    const std::string kernel = row.kernel;
    // The scalar kernel and a refusal both leave the ReLU unclaimed, but only the refusal makes
    // forward return false.
    const bool refused = kernel == "grouped_refused";
    const bool fuses = !refused && kernel != "depthwise_conv_scalar";

    tavro_test::LayerFixture f;
    auto layer = depthwise_test::build(f, row.s);
    auto relu = tavro_test::detail::attach_activation(f, *layer, {core::kActRelu, 0.f});
    Tensor& out = f.tensor("out");
    float* before = out.ensure_data();
    ASSERT_NE(nullptr, before);
    // Filled before forward so that a refused layer's output can be compared with a known value;
    // 42 is exact in float, so equality is a sound check.
    for (int64_t i = 0; i < out.element_count(); ++i) before[i] = 42.f;

    tavro_test::TestRunEnv env(lv.fp16);
    tavro_test::ScopedCpuLevel level(lv.level);
    // Asked before forward runs, under the same environment and level, so the query's answer is
    // checked on its own and last_kernel then confirms it.
    EXPECT_STREQ(row.kernel, layer->selected_kernel(&env));
    EXPECT_EQ(!refused, layer->forward(&env));
    EXPECT_STREQ(row.kernel, layer->last_kernel);
    EXPECT_EQ(fuses, relu->skip_once) << "a following ReLU is fused exactly by the vector kernels";
    if (refused) {
        for (int64_t i = 0; i < out.element_count(); ++i) ASSERT_EQ(42.f, out.data[i]) << "refused layer wrote " << i;
    }
}

// The index suffix keeps names unique, which gtest requires, even if two rows share a kernel and
// shape.
std::string row_name(const ::testing::TestParamInfo<std::tuple<Row, Level>>& p) {
    const Row& r = std::get<0>(p.param);
    const Level& lv = std::get<1>(p.param);
    return tavro_test::legal_test_name(std::string(r.kernel) + "_" + depthwise_test::shape_name(r.s) + "_" +
                                       depthwise_test::level_name(lv) + "_" +
                                       std::to_string(p.index));
}

INSTANTIATE_TEST_SUITE_P(SseTable, DepthwiseSelection,
                         ::testing::Combine(::testing::ValuesIn(kSseRows),
                                            ::testing::ValuesIn(depthwise_test::sse_table_levels())),
                         row_name);

INSTANTIATE_TEST_SUITE_P(Avx2Table, DepthwiseSelection,
                         ::testing::Combine(::testing::ValuesIn(kAvx2Rows),
                                            ::testing::ValuesIn(depthwise_test::avx2_table_levels())),
                         row_name);

}  // namespace
