// Selection of the hand-tuned convolution kernels: one case per row of the
// table (and the rows that decline), on every CPU level. Below AVX + FMA the
// fast path declines everything and the simd selection decides; at the
// AVX-512 level every pointwise layer takes the AVX-512 row and the rest
// their AVX + FMA rows; the half-precision flag does not affect the fast
// path.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "libTavroAI/core/depthwise_conv.h"
#include "libTavroAI/conv_cases.h"
#include "libTavroAI/impl_x86/conv.h"
#include "libTavroAI/impl_x86/depthwise_conv.h"
#include "libTavroAI/net.h"
#include "model/embedded_model.h"
#include "support/kernel_harness.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::ConvCase;
using tavro_test::CpuLevel;
using tavro_test::conv3x3_case;
using tavro_test::pointwise_case;

ConvCase padded_pointwise() {
    ConvCase c = pointwise_case(nullptr, 8, 16, 5, 5);
    c.pl = c.pt = 1;
    return c;
}

ConvCase strided_pointwise() {
    ConvCase c = pointwise_case(nullptr, 8, 16, 6, 6);
    c.sh = c.sw = 2;
    return c;
}

ConvCase five_by_five() {
    ConvCase c = conv3x3_case(nullptr, 4, 16, 9, 9, 1, 1, 1, 1, 1, 1);
    c.kh = c.kw = 5;
    return c;
}

std::vector<ConvCase> selection_cases() {
    return {
        pointwise_case("fast1x1_b32", 96, 576, 7, 7),  // row 1
        pointwise_case("fast1x1_b32", 8, 25, 3, 3),
        pointwise_case("fast1x1_b24", 16, 72, 6, 6),  // row 2
        pointwise_case("fast1x1_b24", 16, 48, 6, 6),  // a multiple of 16 and 24
        pointwise_case("fast1x1_b24", 16, 17, 6, 6),
        pointwise_case("fast1x1_b16", 16, 16, 6, 6),  // row 3
        pointwise_case("fast1x1_b16", 16, 12, 6, 6),
        pointwise_case("fast1x1_b16", 16, 80, 6, 6),
        pointwise_case(nullptr, 96, 40, 7, 7),  // row 15: 1 x 1 with 40 channels
        pointwise_case(nullptr, 24, 88, 7, 7),
        pointwise_case(nullptr, 24, 8, 7, 7),
        padded_pointwise(),   // a padded 1 x 1 layer is no pointwise layer
        strided_pointwise(),  // nor is a 1 x 1 layer with stride 2
        // row 4: the model's stem; one input channel with padding on both sides
        conv3x3_case("fast3x3_s2_first", 3, 16, 20, 20, 2, 2, 0, 1, 0, 1),
        conv3x3_case("fast3x3_s2_first", 1, 16, 20, 20, 2, 2, 1, 1, 1, 1),
        conv3x3_case(nullptr, 3, 16, 6, 6, 2, 2, 0, 1, 0, 1),  // out.w 3: narrower than the group
        conv3x3_case("fast3x3_out3_in4", 4, 3, 4, 32, 1, 1, 1, 1, 1, 1),  // row 5
        conv3x3_case("fast3x3_s1_b4", 4, 3, 4, 30, 1, 1, 1, 1, 1, 1),     // out.w not a multiple of 32
        conv3x3_case("fast3x3_s1_b24", 8, 24, 6, 6, 1, 1, 1, 1, 1, 1),    // row 6
        conv3x3_case("fast3x3_s1_b24", 8, 48, 6, 6, 1, 1, 1, 0, 0, 0),
        conv3x3_case("fast3x3_s1_b16", 8, 16, 6, 6, 1, 1, 1, 1, 1, 1),    // row 7
        conv3x3_case("fast3x3_any_b16", 8, 16, 6, 6, 1, 1, 0, 0, 1, 1),   // row 8: no left padding
        conv3x3_case("fast3x3_any_b16", 8, 16, 3, 3, 1, 1, 1, 1, 1, 1),   // out.w 3
        conv3x3_case("fast3x3_any_b16", 8, 16, 6, 6, 2, 1, 1, 1, 1, 1, 2, 2),
        conv3x3_case("fast3x3_s2_b16", 16, 16, 8, 8, 2, 2, 1, 1, 1, 1),   // row 9
        conv3x3_case(nullptr, 16, 16, 8, 8, 2, 2, 0, 1, 0, 1),            // stride 2, no left padding
        conv3x3_case("fast3x3_out1_in3", 3, 1, 4, 48, 1, 1, 1, 1, 1, 1),  // row 10
        conv3x3_case(nullptr, 3, 1, 4, 20, 1, 1, 1, 1, 1, 1),             // row 11: out.w below 48
        conv3x3_case(nullptr, 4, 1, 5, 5, 1, 1, 1, 1, 1, 1),
        conv3x3_case("fast3x3_s1_b4", 4, 8, 5, 6, 1, 1, 1, 1, 1, 1),      // row 12
        conv3x3_case("fast3x3_s2_d2_b4", 4, 3, 8, 16, 1, 2, 2, 2, 2, 2, 2, 2),  // row 13
        conv3x3_case("fast3x3_any_b4", 4, 4, 6, 6, 2, 2, 1, 1, 1, 1),     // row 14
        conv3x3_case("fast3x3_any_b4", 4, 2, 5, 4, 1, 1, 1, 1, 1, 1),     // out.w 4: narrower than 6
        conv3x3_case(nullptr, 4, 8, 8, 8, 2, 2, 1, 1, 1, 1),              // row 15: oc 8, stride 2
        five_by_five(),
    };
}

using Param = std::tuple<ConvCase, CpuLevel, bool>;

class X86ConvSelection : public ::testing::TestWithParam<Param> {};

TEST_P(X86ConvSelection, PicksItsRow) {
    const ConvCase& cc = std::get<0>(GetParam());
    const CpuLevel level = std::get<1>(GetParam());
    TAVRO_REQUIRE_CPU_LEVEL(level);
    tavro_test::LayerFixture f;
    auto layer = tavro_test::build_conv<x86::Conv>(f, cc);
    tavro_test::TestRunEnv env(std::get<2>(GetParam()));
    tavro_test::ScopedCpuLevel scoped(level);
    const bool fast = tavro_test::level_at_least(level, CpuLevel::kAvxFma);
    const char* row = tavro_test::hand_tuned_row(cc, level);
    if (fast && row != nullptr) {
        EXPECT_STREQ(row, layer->fast_path_kernel());
        EXPECT_STREQ(row, layer->selected_kernel(&env));
    } else {
        EXPECT_EQ(nullptr, layer->fast_path_kernel());
        EXPECT_STREQ(layer->simd::Conv::selected_kernel(&env), layer->selected_kernel(&env));
    }
    // forward runs the hand-tuned kernel the selection names.
    ASSERT_TRUE(layer->forward(&env));
    if (fast && row != nullptr) {
        EXPECT_STREQ(row, layer->last_kernel);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, X86ConvSelection,
                         ::testing::Combine(::testing::ValuesIn(selection_cases()),
                                            ::testing::ValuesIn(tavro_test::all_cpu_levels()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             return tavro_test::legal_test_name(
                                 tavro_test::conv_case_name(std::get<0>(info.param)) + "_" +
                                 tavro_test::cpu_level_name(std::get<1>(info.param)) +
                                 (std::get<2>(info.param) ? "_fp16" : ""));
                         });

// Quantised records (three or six quantisation tensors before the weights)
// hold integer data no float kernel reads; every level refuses them without
// writing the output, instead of convolving a zero-filled stand-in. Shapes
// of hand-tuned rows, of the simd selection and a depthwise layer.
struct QuantisedConv {
    const char* what;
    ConvCase shape;
    bool depthwise;
    int quant_tensors;  // 3: quant_mode 1, 6: quant_mode 2
};

void PrintTo(const QuantisedConv& q, std::ostream* os) { *os << q.what; }

std::vector<QuantisedConv> quantised_conv_cases() {
    return {
        {"pointwise_b32_q3", pointwise_case(nullptr, 96, 576, 7, 7), false, 3},
        {"pointwise_b16_q6", pointwise_case(nullptr, 16, 16, 6, 6), false, 6},
        {"stem_q3", conv3x3_case(nullptr, 3, 16, 20, 20, 2, 2, 0, 1, 0, 1), false, 3},
        {"simd_5x5_q3", five_by_five(), false, 3},
        {"depthwise3x3_q3", conv3x3_case(nullptr, 16, 16, 8, 8, 1, 1, 1, 1, 1, 1), true, 3},
        {"depthwise3x3_s2_q6", conv3x3_case(nullptr, 24, 24, 9, 9, 2, 2, 1, 1, 1, 1), true, 6},
    };
}

using QuantParam = std::tuple<QuantisedConv, CpuLevel, bool>;

template <class L>
std::unique_ptr<core::Conv> make_quantised(tavro_test::LayerFixture& f, const char* type, const QuantisedConv& q,
                                           int group) {
    const ConvCase& c = q.shape;
    if (q.quant_tensors == 3)
        return f.make<L>(type, {"in", "out"}, {"q0", "q1", "q2", "w", "b"},
                         {c.kw, c.kh, c.pl, c.pr, c.pt, c.pb, c.sw, c.sh, c.dw, c.dh, group});
    return f.make<L>(type, {"in", "out"}, {"q0", "q1", "q2", "q3", "q4", "q5", "w", "b"},
                     {c.kw, c.kh, c.pl, c.pr, c.pt, c.pb, c.sw, c.sh, c.dw, c.dh, group});
}

class X86ConvQuantised : public ::testing::TestWithParam<QuantParam> {};

TEST_P(X86ConvQuantised, RefusedWithoutWriting) {
    const QuantisedConv& q = std::get<0>(GetParam());
    const ConvCase& c = q.shape;
    const CpuLevel level = std::get<1>(GetParam());
    TAVRO_REQUIRE_CPU_LEVEL(level);
    tavro_test::LayerFixture f;
    f.input("in", 1, c.in_h, c.in_w, c.ic, f.random(size_t(c.in_h) * c.in_w * c.ic));
    const int oh = (c.in_h + c.pt + c.pb - c.kh) / c.sh + 1, ow = (c.in_w + c.pl + c.pr - c.kw) / c.sw + 1;
    const size_t out_count = size_t(oh) * ow * c.oc;
    f.input("out", 1, oh, ow, c.oc, std::vector<float>(out_count, 7.f));
    const char* names[6] = {"q0", "q1", "q2", "q3", "q4", "q5"};
    for (int i = 0; i < q.quant_tensors; ++i) f.weight(names[i], 1, 1, 1, 1, {0.5f}, NHWC);
    const int per_filter = c.kh * c.kw * (q.depthwise ? 1 : c.ic);
    f.weight("w", c.oc, c.kh, c.kw, q.depthwise ? 1 : c.ic, f.random(size_t(c.oc) * per_filter));
    f.weight("b", 1, 1, 1, c.oc, f.random(size_t(c.oc)), NHWC);
    std::unique_ptr<core::Conv> layer = q.depthwise ? make_quantised<x86::DepthwiseConv>(f, "DepthwiseConv", q, c.oc)
                                                    : make_quantised<x86::Conv>(f, "Conv", q, 1);
    ASSERT_EQ(q.quant_tensors == 3 ? 1 : 2, layer->quant_mode);
    tavro_test::TestRunEnv env(std::get<2>(GetParam()));
    tavro_test::ScopedCpuLevel scoped(level);
    const char* selected = q.depthwise ? static_cast<x86::DepthwiseConv&>(*layer).selected_kernel(&env)
                                       : static_cast<x86::Conv&>(*layer).selected_kernel(&env);
    EXPECT_STREQ("conv_quantised_refused", selected);
    EXPECT_FALSE(layer->forward(&env));
    EXPECT_STREQ("conv_quantised_refused", layer->last_kernel);
    EXPECT_FALSE(layer->forward_reference());
    const Tensor& out = f.tensor("out");
    ASSERT_EQ(int64_t(out_count), out.element_count());
    for (size_t i = 0; i < out_count; ++i) ASSERT_EQ(7.f, out.data[i]) << q.what << ": output " << i << " written";
}

INSTANTIATE_TEST_SUITE_P(Records, X86ConvQuantised,
                         ::testing::Combine(::testing::ValuesIn(quantised_conv_cases()),
                                            ::testing::ValuesIn(tavro_test::all_cpu_levels()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<QuantParam>& info) {
                             return std::string(std::get<0>(info.param).what) + "_" +
                                    tavro_test::cpu_level_name(std::get<1>(info.param)) +
                                    (std::get<2>(info.param) ? "_fp16" : "");
                         });

// The embedded model: the stem takes the stem kernel and the 1 x 1 layers
// whose channels suit a block of 32, 24 or 16 take that block's kernel; the
// 40- and 88-channel layers go to the simd selection. At the AVX-512 level
// every 1 x 1 layer takes the AVX-512 kernel.
TEST(X86ConvModel, TheModelsConvolutionsTakeTheirRows) {
    for (CpuLevel level : {CpuLevel::kAvxFma, CpuLevel::kAvx2Fma, CpuLevel::kAvx512}) {
        if (!tavro_test::machine_supports(level)) continue;
        tavro_test::ScopedCpuLevel scoped(level);
        std::unique_ptr<Net> net(create_embedded_net());
        ASSERT_NE(nullptr, net);
        const std::vector<uint8_t> image(224 * 224 * 3, 100);
        float scores[3];
        ASSERT_EQ(0, net->classify_image(image.data(), scores));
        int convolutions = 0;
        for (Layer* l : net->layers) {
            auto* c = dynamic_cast<x86::Conv*>(l);
            if (c == nullptr || dynamic_cast<core::DepthwiseConv*>(l) != nullptr) continue;
            ++convolutions;
            const int oc = c->outputs[0]->c;
            const std::string ran = c->last_kernel != nullptr ? c->last_kernel : "";
            const char* expected =
                c->kernel_h == 3 ? tavro_test::hand_tuned_row("fast3x3_s2_first", false, level)
                                 : tavro_test::hand_tuned_row(oc % 32 == 0   ? "fast1x1_b32"
                                                              : oc % 24 == 0 ? "fast1x1_b24"
                                                              : oc % 16 == 0 ? "fast1x1_b16"
                                                                             : nullptr,
                                                              true, level);
            if (expected != nullptr)
                EXPECT_EQ(expected, ran) << c->describe() << " at " << tavro_test::cpu_level_name(level);
            else
                EXPECT_NE(0u, ran.rfind("fast", 0)) << c->describe() << " ran " << ran;
        }
        EXPECT_EQ(23, convolutions);
    }
}

}  // namespace
