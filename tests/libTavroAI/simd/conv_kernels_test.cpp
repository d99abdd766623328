// Every portable-SIMD convolution kernel against the reference kernel, on
// shapes built from the kernels' block arithmetic (channel counts around each
// block width and the model's own, partial last blocks, pixel counts that are
// no multiple of 4, borders wider than the interior, odd widths, strides and
// dilations), with and without bias, with each fusable activation, at every
// CPU level. Each shape names the kernel the SSE and the AVX2 tables give it.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "libTavroAI/numeric.h"
#include "libTavroAI/simd/conv.h"
#include "libTavroAI/tensor.h"
#include "libTavroAI/conv_cases.h"
#include "support/kernel_harness.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::CpuLevel;
using tavro_test::KernelCheck;
using tavro_test::LayerFixture;
using tavro_test::ConvCase;
using tavro_test::build_conv;
using tavro_test::conv_case_name;
using tavro_test::direct_avx2;
using tavro_test::direct_sse;
using tavro_test::dilated_avx2;
using tavro_test::dilated_sse;
using tavro_test::first_layer_avx2;
using tavro_test::first_layer_row;
using tavro_test::first_layer_sse;
using tavro_test::pointwise_avx2;
using tavro_test::pointwise_sse;
using tavro_test::single_output_avx2;

std::vector<ConvCase> conv_shapes() {
    std::vector<ConvCase> v;
    const int model_oc[] = {16, 24, 40, 48, 72, 88, 96, 120, 144, 240, 288, 576};
    // Pointwise: 3 x 5 = 15 pixels (three groups of 4 and three alone).
    std::vector<int> pw_oc = {4, 5, 7, 8, 9, 12, 15, 17, 20, 23, 31, 32, 33, 40};
    pw_oc.insert(pw_oc.end(), std::begin(model_oc), std::end(model_oc));
    for (size_t i = 0; i < pw_oc.size(); ++i) {
        const int oc = pw_oc[i];
        const int ic = i % 3 == 0 ? 16 : i % 3 == 1 ? 7 : 24;
        v.push_back({"pw", 3, 5, ic, oc, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, i % 2 == 0, pointwise_sse(oc), pointwise_avx2(oc)});
    }
    // 5 x 5: six groups and one pixel alone; 1 x 1 (a single pixel).
    v.push_back({"pw", 5, 5, 12, 24, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, true, "pointwise8_sse", "pointwise16_avx2"});
    v.push_back({"pw", 1, 1, 9, 16, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, true, "pointwise8_sse", "pointwise16_avx2"});
    // The last block's upper vector alone (oc = 56, and 88 over 49 pixels:
    // two strips of 24 and one pixel); input channels cut into chunks whose
    // partial sums pass through the output (ic 150 and 200), with a last
    // column that shares channels with the one before it (oc = 20).
    v.push_back({"pw", 3, 5, 24, 56, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, true, "pointwise8_sse", "pointwise16_avx2"});
    v.push_back({"pw", 7, 7, 16, 88, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, false, "pointwise8_sse", "pointwise16_avx2"});
    v.push_back({"pw", 3, 5, 150, 20, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, true, "pointwise8_sse", "pointwise16_avx2"});
    v.push_back({"pw", 5, 5, 200, 56, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, true, "pointwise8_sse", "pointwise16_avx2"});

    // 1 x 1 layers the pointwise kernels do not take: fewer than 4 channels,
    // stride 2, padding.
    for (int oc : {2, 3})
        v.push_back({"pw_narrow", 3, 5, 8, oc, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, oc == 3, "direct4_sse", "direct4_sse"});
    v.push_back({"pw_s2", 7, 7, 8, 16, 1, 1, 2, 2, 0, 0, 0, 0, 1, 1, true, "direct8_sse", "direct16_avx2"});
    v.push_back({"pw_pad", 3, 4, 8, 24, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, true, "direct8_sse", "direct8_avx2"});

    // Direct 3 x 3, stride 1, padding 1, out.w = 6: border column 0, one
    // interior group 1-4, border column 5.
    for (int oc : {2, 3, 4, 5, 8, 12, 16, 17, 24, 40})
        v.push_back({"direct", 4, 6, 5, oc, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, oc % 3 != 0, direct_sse(oc), direct_avx2(oc)});
    // The model's first layer (no padding before, one after, stride 2) on 3 channels.
    v.push_back({"direct", 9, 10, 3, 16, 3, 3, 2, 2, 0, 0, 1, 1, 1, 1, true, "direct8_sse", "direct16_avx2"});
    // Odd width, stride 2, padding 1; interior groups and a leftover column.
    v.push_back({"direct", 7, 19, 6, 24, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, false, "direct8_sse", "direct8_avx2"});
    v.push_back({"direct", 6, 13, 4, 12, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, true, "direct4_sse", "direct8_avx2"});
    // Borders wider than the interior: 5 x 5 with padding 2 on a 3 x 3 map
    // has no interior at all.
    v.push_back({"direct", 3, 3, 4, 8, 5, 5, 1, 1, 2, 2, 2, 2, 1, 1, true, "direct8_sse", "direct8_avx2"});
    v.push_back({"direct", 3, 3, 4, 3, 5, 5, 1, 1, 2, 2, 2, 2, 1, 1, false, "direct4_sse", "direct4_sse"});
    // Rectangular kernel and asymmetric padding.
    v.push_back({"direct", 5, 11, 3, 32, 1, 3, 1, 1, 0, 2, 0, 1, 1, 1, true, "direct8_sse", "direct16_avx2"});
    v.push_back({"direct", 8, 9, 2, 20, 3, 2, 2, 1, 1, 0, 0, 1, 1, 1, true, "direct4_sse", "direct8_avx2"});

    // Dilated 3 x 3, dilation 2, padding 2.
    for (int oc : {4, 6, 8, 12, 16, 24, 32, 48})
        v.push_back({"dilated", 7, 13, 5, oc, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2, oc % 3 == 0, dilated_sse(oc), dilated_avx2(oc)});
    // Only one dilation above 1; stride 2; no interior.
    v.push_back({"dilated", 6, 10, 4, 16, 3, 3, 1, 1, 1, 2, 1, 2, 1, 2, true, "dilated8_sse", "dilated16_avx2"});
    v.push_back({"dilated", 9, 12, 3, 8, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, false, "dilated8_sse", "dilated8_avx2"});
    v.push_back({"dilated", 3, 4, 3, 4, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2, true, "dilated4_sse", "dilated4_sse"});

    // Single output channel: the vector run covers kw * ic; ic around 8.
    for (int ic : {1, 3, 7, 8, 9, 16, 33})
        v.push_back({"single", 5, 7, ic, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, ic % 2 == 1, "single_output_sse",
                     single_output_avx2(ic)});
    v.push_back({"single", 6, 9, 8, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, true, "single_output_sse", single_output_avx2(8)});
    v.push_back({"single", 9, 15, 12, 1, 3, 3, 2, 2, 0, 0, 1, 1, 1, 1, false, "single_output_sse", single_output_avx2(12)});
    v.push_back({"single", 3, 3, 8, 1, 5, 5, 1, 1, 2, 2, 2, 2, 1, 1, true, "single_output_sse", single_output_avx2(8)});
    v.push_back({"single", 7, 7, 8, 1, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2, true, "conv_reference", "conv_reference"});

    // First layer: 3 x 3 stride 2 with one column of left padding.
    for (int ic : {3, 1}) {
        const char* sse = first_layer_sse(ic);
        const char* avx2 = first_layer_avx2(ic, 16);
        for (int oc : {2, 4, 5, 8, 12, 16, 24})
            v.push_back({"first", 9, 10, ic, oc, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, oc != 5, sse, first_layer_avx2(ic, oc)});
        // out.w = 9: groups at 0, 4 and 5 (moved back), the last one past the
        // input's right edge; no top padding.
        v.push_back({"first", 8, 17, ic, 16, 3, 3, 2, 2, 0, 1, 1, 1, 1, 1, true, sse, avx2});
        // out.w = 4 exactly: one group touching both edges.
        v.push_back({"first", 7, 8, ic, 8, 3, 3, 2, 2, 1, 1, 0, 0, 1, 1, false, sse, avx2});
        // out.w = 3: too narrow for a column group, the next row takes it.
        v.push_back({"first_narrow", 7, 7, ic, 8, 3, 3, 2, 2, 1, 1, 0, 0, 1, 1, true, "direct8_sse", "direct8_avx2"});
    }
    return v;
}

class ConvKernels : public ::testing::TestWithParam<std::tuple<ConvCase, CpuLevel>> {};

TEST_P(ConvKernels, MatchesReferenceWithEachActivation) {
    const ConvCase& s = std::get<0>(GetParam());
    const CpuLevel level = std::get<1>(GetParam());
    TAVRO_REQUIRE_CPU_LEVEL(level);
    for (const tavro_test::FusedSpec& fused : tavro_test::fusable_specs()) {
        KernelCheck c;
        c.what = conv_case_name(s) + " " + tavro_test::cpu_level_name(level) + " " + tavro_test::fused_spec_name(fused);
        c.level = level;
        c.fused = fused;
        c.expect_kernel = tavro_test::simd_row(s, level);
        tavro_test::check_kernel<simd::Conv>(
            c, [&s](LayerFixture& f) { return build_conv<simd::Conv>(f, s); },
            [](simd::Conv& l) { return l.forward_reference(); });
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ConvKernels, ::testing::Combine(::testing::ValuesIn(conv_shapes()), ::testing::ValuesIn(tavro_test::all_cpu_levels())),
    [](const ::testing::TestParamInfo<ConvKernels::ParamType>& info) {
        return tavro_test::legal_test_name(conv_case_name(std::get<0>(info.param)) + "_" +
                                           tavro_test::cpu_level_name(std::get<1>(info.param)));
    });

// First-layer kernels on 8-bit input: each row normalised with the tensor's
// mean and scale gives what the reference computes on the input normalised
// beforehand with the same values.
struct U8Case {
    int ic, oc, in_h, in_w, pt;
};
void PrintTo(const U8Case& u, std::ostream* os) {
    *os << "ic" << u.ic << " oc" << u.oc << " in" << u.in_h << "x" << u.in_w << " pt" << u.pt;
}

class ConvFirstLayerU8 : public ::testing::TestWithParam<std::tuple<U8Case, CpuLevel>> {};

TEST_P(ConvFirstLayerU8, MatchesReferenceOnNormalisedInput) {
    const U8Case& u = std::get<0>(GetParam());
    const CpuLevel level = std::get<1>(GetParam());
    TAVRO_REQUIRE_CPU_LEVEL(level);
    const float mean = 127.5f, scale = 1.f / 127.5f;
    const std::string kernel = first_layer_row(u.ic, u.oc, level);
    auto build = [&u, mean, scale](LayerFixture& f) {
        const size_t count = size_t(u.in_h) * u.in_w * u.ic;
        Tensor& in = *lookup_tensor(f.activations, "in");
        in.set_shape(1, u.in_h, u.in_w, u.ic, NHWC);
        in.u8_data = static_cast<uint8_t*>(tensor_buffer_alloc(count));
        const std::vector<float> r = f.random(count, 0.f, 255.99f);
        for (size_t i = 0; i < count; ++i) in.u8_data[i] = uint8_t(r[i]);
        in.mean[0] = mean;
        in.scale[0] = scale;
        std::vector<float> w = f.random(size_t(u.oc) * 9 * u.ic);
        for (float& x : w) x /= std::sqrt(float(9 * u.ic));
        f.weight("w", u.oc, 3, 3, u.ic, w);
        f.weight("b", 1, 1, 1, u.oc, f.random(size_t(u.oc)), NHWC);
        return f.make<simd::Conv>("Conv", {"in", "out"}, {"w", "b"}, {3, 3, 1, 1, u.pt, 1, 2, 2, 1, 1});
    };
    // The reference reads float input: normalise the 8-bit pixels first.
    auto reference = [](simd::Conv& l) {
        Tensor& in = *l.inputs[0];
        float* d = in.ensure_data();
        normalize_u8(in.u8_data, d, uint64_t(in.element_count()), in.mean[0], in.scale[0]);
        return l.forward_reference();
    };
    for (const tavro_test::FusedSpec& fused : tavro_test::fusable_specs()) {
        KernelCheck c;
        c.what = "u8 ic=" + std::to_string(u.ic) + " oc=" + std::to_string(u.oc) + " " +
                 tavro_test::cpu_level_name(level) + " " + tavro_test::fused_spec_name(fused);
        c.level = level;
        c.fused = fused;
        c.expect_kernel = kernel.c_str();
        tavro_test::check_kernel<simd::Conv>(c, build, reference);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvFirstLayerU8,
    ::testing::Combine(::testing::Values(U8Case{3, 16, 12, 13, 1}, U8Case{3, 6, 9, 8, 0}, U8Case{1, 8, 11, 18, 1},
                                         U8Case{1, 4, 8, 9, 0}),
                       ::testing::ValuesIn(tavro_test::all_cpu_levels())),
    [](const ::testing::TestParamInfo<ConvFirstLayerU8::ParamType>& info) {
        const U8Case& u = std::get<0>(info.param);
        return tavro_test::legal_test_name("ic" + std::to_string(u.ic) + "_oc" + std::to_string(u.oc) + "_in" +
                                           std::to_string(u.in_h) + "x" + std::to_string(u.in_w) + "_pt" +
                                           std::to_string(u.pt) + "_" +
                                           tavro_test::cpu_level_name(std::get<1>(info.param)));
    });

// An input with neither float nor 8-bit data: the first-layer kernels fail
// before writing anything or claiming the activation.
TEST(ConvFirstLayer, InputWithoutDataFails) {
    for (CpuLevel level : {CpuLevel::kSse2, CpuLevel::kAvx2Fma, CpuLevel::kAvx512}) {
        if (!tavro_test::machine_supports(level)) continue;
        LayerFixture f;
        Tensor& in = *lookup_tensor(f.activations, "in");
        in.set_shape(1, 8, 8, 3, NHWC);
        f.weight("w", 8, 3, 3, 3, f.random(8 * 27));
        auto l = f.make<simd::Conv>("Conv", {"in", "out"}, {"w"}, {3, 3, 1, 1, 1, 1, 2, 2, 1, 1});
        tavro_test::TestRunEnv env;
        tavro_test::ScopedCpuLevel scoped(level);
        EXPECT_FALSE(l->forward(&env));
        EXPECT_STREQ(first_layer_row(3, 8, level), l->last_kernel);
    }
}

}  // namespace
