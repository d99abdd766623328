// x86 Gemm: the packed float kernel against the reference through the kernel
// harness, the quantised integer kernels on their worked values and against
// an exact integer computation, their refusals, and a quantised classifier
// built from the embedded model's own weights.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "libTavroAI/impl_x86/gemm.h"
#include "libTavroAI/net.h"
#include "model/embedded_model.h"
#include "support/kernel_harness.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::CpuLevel;
using tavro_test::KernelCheck;
using tavro_test::LayerFixture;

// ---------------------------------------------------------------- float

struct FloatCase {
    // Becomes the first half of the generated test name, so it must be unique in the table and
    // hold nothing but letters, digits and underscores.
    const char* what;
    int k, n;
    bool bias;
    bool packed;  // the AVX + FMA gate accepts it (the AVX-512 one takes every k a multiple of 16)
};

// The flag is true exactly where k is a multiple of 16 and n is at least 4. The cases k576_n3,
// k48_n1 and k16_n2 fail on n alone, k40_n8 on k alone. An n of 7 or 11 leaves three outputs over
// after the groups of four.
const FloatCase kFloatCases[] = {
    {"k576_n16", 576, 16, true, true},  {"k576_n7_groups_and_singles", 576, 7, true, true},
    {"k16_n4_no_bias", 16, 4, false, true}, {"k32_n5", 32, 5, true, true},
    {"k576_n3_model_classifier", 576, 3, false, false}, {"k40_n8_k_not_16", 40, 8, true, false},
    {"k48_n1_odd_blocks", 48, 1, true, false}, {"k16_n2_one_block", 16, 2, true, false},
    {"k80_n11_groups_and_three", 80, 11, true, true},
};

// The weight holds k rows of n values, so the weight from input i to output j sits at i * n + j.
// The bias, when present, has one value per output and must follow "w" in the weight list.
std::unique_ptr<x86::Gemm> build_float(LayerFixture& f, const FloatCase& c) {
    f.input("in", 1, 1, 1, c.k, f.random(size_t(c.k)));
    f.weight("w", 1, c.k, c.n, 1, f.random(size_t(c.k) * c.n, -0.05f, 0.05f));  // K x N, NCHW
    if (c.bias) {
        f.weight("b", 1, 1, 1, c.n, f.random(size_t(c.n)), NHWC);
        return f.make<x86::Gemm>("MatMul", {"in", "out"}, {"w", "b"}, {0, 0});
    }
    return f.make<x86::Gemm>("MatMul", {"in", "out"}, {"w"}, {0, 0});
}

using FloatParam = std::tuple<FloatCase, CpuLevel>;
class X86GemmFloat : public ::testing::TestWithParam<FloatParam> {};

TEST_P(X86GemmFloat, MatchesReference) {
    const FloatCase& fc = std::get<0>(GetParam());
    const CpuLevel level = std::get<1>(GetParam());
    TAVRO_REQUIRE_CPU_LEVEL(level);
    KernelCheck c;
    c.what = fc.what;
    c.level = level;
    // True for AVX + FMA and for the levels above it, so the AVX2 runs expect the same kernel name
    // as the plain AVX + FMA runs.
    const bool fma = tavro_test::level_at_least(level, CpuLevel::kAvxFma);
    // This branch looks at k alone and ignores the packed flag. The 576 x 3 case therefore expects
    // the packed kernel on AVX-512 but a refusal on AVX2, while k = 40 is refused at every level.
    if (tavro_test::level_at_least(level, CpuLevel::kAvx512))
        c.expect_kernel = fc.k % 16 == 0 ? "gemm_packed4x16_avx512" : nullptr;
    else
        c.expect_kernel = fc.packed && fma ? "gemm_packed4x16_avx_fma" : nullptr;
    // The harness gets a builder for the layer and a callable that runs the scalar reference on
    // it, which supplies the values to compare with.
    tavro_test::check_kernel<x86::Gemm>(
        c, [&](LayerFixture& f) { return build_float(f, fc); }, [](x86::Gemm& l) { return l.forward_reference(); });
}

// Nine shapes by five levels give 45 tests. SSE2 and plain AVX are listed to check that the packed
// kernels are refused there.
INSTANTIATE_TEST_SUITE_P(Shapes, X86GemmFloat,
                         ::testing::Combine(::testing::ValuesIn(kFloatCases),
                                            ::testing::Values(CpuLevel::kSse2, CpuLevel::kAvx, CpuLevel::kAvxFma,
                                                              CpuLevel::kAvx2Fma, CpuLevel::kAvx512)),
                         [](const ::testing::TestParamInfo<FloatParam>& info) {
                             return std::string(std::get<0>(info.param).what) + "_" +
                                    tavro_test::cpu_level_name(std::get<1>(info.param));
                         });

// Packing happens inside the first forward and rewrites the layer's weight tensor, so a second
// forward must notice the packed flag. Packing again would read already reordered values as if
// they were the plain K x N matrix.
TEST(X86GemmFloat, PacksOnceAndReusesThePackedWeights) {
    TAVRO_REQUIRE_CPU_LEVEL(CpuLevel::kAvxFma);
    tavro_test::ScopedCpuLevel level(CpuLevel::kAvxFma);
    LayerFixture f;
    auto l = build_float(f, kFloatCases[0]);
    tavro_test::TestRunEnv env;
    ASSERT_TRUE(l->forward(&env));
    // Copied into a vector before the second forward, so that the final comparison sets the two
    // runs side by side and does not compare one buffer with itself.
    const std::vector<float> first = tavro_test::values_of(*l->outputs[0]);
    ASSERT_TRUE(l->packed);
    // After packing, the weight tensor refers to the packed buffer itself and its shape becomes 1
    // x 1 x n x k, here 16 and 576. Code that reads the weights later must not assume the original
    // layout.
    EXPECT_EQ(l->weights->data, l->packed_weights);
    EXPECT_EQ(1, l->weights->n);
    EXPECT_EQ(1, l->weights->h);
    EXPECT_EQ(16, l->weights->w);
    EXPECT_EQ(576, l->weights->c);
    void* packed = l->packed_weights;
    ASSERT_TRUE(l->forward(&env));
    EXPECT_EQ(packed, l->packed_weights);
    EXPECT_EQ(first, tavro_test::values_of(*l->outputs[0]));
}

// ---------------------------------------------------------------- quantised

TEST(Requantize, WorkedValues) {
    // The multiplier is a mantissa scaled by 2^31 plus a power-of-two shift: 0.25 is 0.5 * 2^-1,
    // which gives 2^30 and -1.
    int32_t m = 0, s = 0;
    x86::quantize_multiplier(0.25f, &m, &s);
    EXPECT_EQ(1 << 30, m);
    EXPECT_EQ(-1, s);
    EXPECT_EQ(3, x86::requantize(10, m, s));  // 2.5 rounds away from zero
    EXPECT_EQ(-3, x86::requantize(-10, m, s));
    // 1000 * 0.25 is 250, beyond the signed byte range, so the result saturates.
    EXPECT_EQ(127, x86::requantize(1000, m, s));
    EXPECT_EQ(-127, x86::requantize(-1000, m, s));  // -127, not -128
    // A zero scale has no normalised mantissa; it is represented as multiplier 0 and shift 0,
    // which turns every sum into 0.
    x86::quantize_multiplier(0.f, &m, &s);
    EXPECT_EQ(0, m);
    EXPECT_EQ(0, s);
    EXPECT_EQ(0, x86::requantize(123456, m, s));
    // The largest single-precision mantissa stays below 2^31.
    x86::quantize_multiplier(std::nextafter(1.0f, 0.f), &m, &s);
    // The input is 1 - 2^-24, and (1 - 2^-24) * 2^31 = 2^31 - 128, which still fits in an int32.
    EXPECT_EQ(2147483520, m);
    EXPECT_EQ(0, s);
    // A positive shift scales up before the multiply.
    x86::quantize_multiplier(3.0f, &m, &s);
    // 3.0 is 0.75 * 2^2. The value 3 is first scaled to 12, and 12 * 0.75 gives 9.
    EXPECT_EQ(2, s);
    EXPECT_EQ(9, x86::requantize(3, m, s));
}

// Keeps the fixture, the layer made from it and plain copies of the operands together. The copies
// are needed because packing reorders the layer's own weights, while expected_int8 reads them in K
// x N order. Members are destroyed in reverse order, so the layer goes before its fixture.
struct QuantLayer {
    LayerFixture f;
    std::unique_ptr<x86::Gemm> layer;
    std::vector<int8_t> a, w;
    std::vector<int32_t> b;
};

// The buffer is sized from the vector and not from the shape, so callers must pass exactly n * h *
// w * c bytes.
void set_int8(Tensor& t, int n, int h, int w, int c, int layout, const std::vector<int8_t>& v) {
    t.set_shape(n, h, w, c, layout);
    t.type3_data = static_cast<int8_t*>(tensor_buffer_alloc(v.size()));
    std::memcpy(t.type3_data, v.data(), v.size());
}

// A quantised MatMul: scales s0, s1, s2, K x N signed bytes, optional int32 bias.
std::unique_ptr<QuantLayer> quant_layer(int k, int n, bool bias, float s0, float s1, float s2, int trans_b = 0,
                                        int rows = 1) {
    auto q = std::make_unique<QuantLayer>();
    // The fixed seed makes the operands repeatable. Input, weights and bias are drawn from one
    // generator in that order, so changing a size also changes the values drawn after it.
    std::mt19937 rng(7767517);
    // The bytes leave out -128, matching the symmetric range that requantize produces. The
    // distribution is over int because the standard library does not define it for int8_t.
    std::uniform_int_distribution<int> byte(-127, 127), wide(-5000, 5000);
    q->a.resize(size_t(rows) * k);
    q->w.resize(size_t(k) * n);
    for (int8_t& v : q->a) v = int8_t(byte(rng));
    for (int8_t& v : q->w) v = int8_t(byte(rng));
    LayerFixture& f = q->f;
    // s0 scales the input, s1 the output and s2 the weights, as the formula (s2 * s0) / s1 in
    // expected_int8 shows. Swapping two of them changes the multiplier.
    f.weight("s0", 1, 1, 1, 1, {s0}, NHWC);
    f.weight("s1", 1, 1, 1, 1, {s1}, NHWC);
    f.weight("s2", 1, 1, 1, 1, {s2}, NHWC);
    set_int8(*lookup_tensor(f.weights, "w"), 1, k, n, 1, NCHW, q->w);
    set_int8(*lookup_tensor(f.activations, "in"), 1, 1, rows, k, NHWC, q->a);
    if (bias) {
        q->b.resize(size_t(n));
        for (int32_t& v : q->b) v = wide(rng);
        Tensor& bt = *lookup_tensor(f.weights, "b");
        bt.set_shape(1, 1, 1, n, NHWC);
        bt.type5_data = static_cast<int32_t*>(tensor_buffer_alloc(size_t(n) * 4));
        std::memcpy(bt.type5_data, q->b.data(), size_t(n) * 4);
        // The list order is part of the layer's contract: three scales, then the weights, then the
        // bias.
        q->layer = f.make<x86::Gemm>("MatMul", {"in", "out"}, {"s0", "s1", "s2", "w", "b"}, {0, trans_b});
    } else {
        // A fourth weight makes the layer quantised even without a bias.
        q->layer = f.make<x86::Gemm>("MatMul", {"in", "out"}, {"s0", "s1", "s2", "w"}, {0, trans_b});
    }
    return q;
}

// The exact sums, the bias and the requantisation, written out.
std::vector<int8_t> expected_int8(const QuantLayer& q, int k, int n) {
    // The multiplier and rounding come from the same helpers that Requantize.WorkedValues pins to
    // known numbers, so what is computed independently here is the integer sum.
    int32_t m = 0, s = 0;
    const float s0 = q.f.weights.at("s0").data[0], s1 = q.f.weights.at("s1").data[0],
                s2 = q.f.weights.at("s2").data[0];
    // With the scales 0.02, 0.5 and 0.01 used by the table tests the factor is 0.0004, so an
    // output saturates once its sum reaches about 317,500 in magnitude.
    x86::quantize_multiplier((s2 * s0) / s1, &m, &s);
    std::vector<int8_t> out(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j) {
        int32_t sum = q.b.empty() ? 0 : q.b[size_t(j)];
        // The products are widened to int32 before adding. For the largest k in the table, 96, the
        // sum is at most 96 * 127 * 127 = 1,548,384 plus the bias, far from overflow.
        for (int i = 0; i < k; ++i) sum += int32_t(q.a[size_t(i)]) * q.w[size_t(i) * n + j];
        out[size_t(j)] = x86::requantize(sum, m, s);
    }
    return out;
}

struct QuantCase {
    const char* what;
    int k, n;
    bool bias;
    CpuLevel level;
    const char* kernel;  // null: refused
};

// The AVX2 kernel needs k to be a multiple of 32 and the SSE4.1 one a multiple of 16; both need n
// of at least 4. With AVX2, k = 48 is refused outright and does not drop back to the 16-wide
// kernel, which accepts it at the lower levels.
const QuantCase kQuantCases[] = {
    {"k64_n8_avx2", 64, 8, true, CpuLevel::kAvx2Fma, "qgemm_x32_avx2"},
    {"k96_n6_groups_and_singles_avx2", 96, 6, true, CpuLevel::kAvx2Fma, "qgemm_x32_avx2"},
    {"k32_n4_no_bias_avx2", 32, 4, false, CpuLevel::kAvx2Fma, "qgemm_x32_avx2"},
    {"k48_refused_with_avx2", 48, 8, true, CpuLevel::kAvx2Fma, nullptr},
    {"k48_sse41", 48, 8, true, CpuLevel::kSse41, "qgemm_x16_sse41"},
    {"k48_n6_avx_fma", 48, 6, true, CpuLevel::kAvxFma, "qgemm_x16_sse41"},
    {"k40_refused_sse41", 40, 8, true, CpuLevel::kSse41, nullptr},
    {"n3_refused", 64, 3, true, CpuLevel::kAvx2Fma, nullptr},
    {"sse2_refused", 64, 8, true, CpuLevel::kSse2, nullptr},
};

class X86GemmQuant : public ::testing::TestWithParam<QuantCase> {};

TEST_P(X86GemmQuant, ExactOrRefused) {
    const QuantCase& c = GetParam();
    TAVRO_REQUIRE_CPU_LEVEL(c.level);
    auto q = quant_layer(c.k, c.n, c.bias, 0.02f, 0.5f, 0.01f);
    tavro_test::ScopedCpuLevel level(c.level);
    tavro_test::TestRunEnv env;
    const bool ok = q->layer->forward(&env);
    // A refusal shows up in three ways: forward returns false, the kernel name says so, and the
    // weights are not marked as packed.
    if (c.kernel == nullptr) {
        EXPECT_FALSE(ok);
        EXPECT_STREQ("qgemm_refused", q->layer->last_kernel);
        EXPECT_FALSE(q->layer->packed);
        return;
    }
    ASSERT_TRUE(ok);
    EXPECT_STREQ(c.kernel, q->layer->last_kernel);
    const std::vector<int8_t> expected = expected_int8(*q, c.k, c.n);
    // This pointer is read again after the second forward, so the test relies on the output buffer
    // staying in place between calls.
    const int8_t* out = q->layer->outputs[0]->type3_data;
    ASSERT_NE(nullptr, out);
    for (int j = 0; j < c.n; ++j) EXPECT_EQ(expected[size_t(j)], out[j]) << c.what << " output " << j;
    EXPECT_TRUE(q->layer->packed);
    // The weights started with k in the height and 1 in the channels; packing moves k to the
    // channels and keeps n as the width.
    EXPECT_EQ(c.n, q->layer->weights->w);
    EXPECT_EQ(c.k, q->layer->weights->c);
    // The second call reuses the packed bytes and gives the same result.
    ASSERT_TRUE(q->layer->forward(&env));
    for (int j = 0; j < c.n; ++j) EXPECT_EQ(expected[size_t(j)], out[j]) << c.what << " second call " << j;
}

INSTANTIATE_TEST_SUITE_P(Cases, X86GemmQuant, ::testing::ValuesIn(kQuantCases),
                         [](const ::testing::TestParamInfo<QuantCase>& info) { return std::string(info.param.what); });

TEST(X86GemmQuantRefusals, TranspositionAndRows) {
    TAVRO_REQUIRE_CPU_LEVEL(CpuLevel::kAvx2Fma);
    tavro_test::TestRunEnv env;
    // The same shape, bias and scales as the accepted k64_n8_avx2 case, with the transposition
    // parameter set.
    auto t = quant_layer(64, 8, true, 0.02f, 0.5f, 0.01f, /*trans_b=*/1);
    EXPECT_FALSE(t->layer->forward(&env));
    auto r = quant_layer(64, 1, true, 0.02f, 0.5f, 0.01f, 0, /*rows=*/2);
    EXPECT_FALSE(r->layer->forward(&env));
}

TEST(X86GemmQuantRefusals, ZeroScaleGivesZeros) {
    TAVRO_REQUIRE_CPU_LEVEL(CpuLevel::kAvx2Fma);
    // An input scale of 0 makes the factor 0, so the nonzero bias vanishes from the outputs as
    // well. The layer still runs and returns true; this is not a refusal.
    auto q = quant_layer(64, 8, true, 0.f, 0.5f, 0.01f);
    tavro_test::TestRunEnv env;
    ASSERT_TRUE(q->layer->forward(&env));
    EXPECT_EQ(0, q->layer->quant_multiplier);
    for (int j = 0; j < 8; ++j) EXPECT_EQ(0, q->layer->outputs[0]->type3_data[j]);
}

// The model's classifier (576 pooled features to 3 logits), quantised
// symmetrically per tensor: input, weights and output scales from their
// largest magnitudes. The integer kernels need at least four outputs, so the
// weight matrix gets a fourth, all-zero column. The dequantised logits stay
// within the error the three roundings allow.
TEST(X86GemmQuantClassifier, DefaultWeightsScoreWithinQuantisationError) {
    for (CpuLevel level : {CpuLevel::kSse41, CpuLevel::kAvx2Fma, CpuLevel::kAvx512}) {
        TAVRO_REQUIRE_CPU_LEVEL(level);
        // The net is built anew for each level and classifies before the level is scoped below, so
        // the float logits come from the level in force outside this loop and serve as the
        // reference for the integer run.
        std::unique_ptr<Net> net(create_embedded_net());
        std::vector<uint8_t> image(224 * 224 * 3);
        // 672 is the byte length of one row, 224 * 3, so i / 672 is the row index. The pattern is
        // the same on every run.
        for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t((i * 7 + i / 672) & 255);
        float scores[3];
        // Needed for its side effect as well: it fills the classifier's input and output tensors,
        // which are read below.
        net->classify_image(image.data(), scores);
        Layer* matmul = nullptr;
        for (Layer* l : net->layers)
            if (l->type == "MatMul") matmul = l;
        ASSERT_NE(nullptr, matmul);
        const Tensor& features = *matmul->inputs[0];
        const Tensor& logits = *matmul->outputs[0];
        Tensor& wt = *dynamic_cast<x86::Gemm*>(matmul)->weights;
        const int k = 576, n = 4;
        const float* a = features.data;
        const float* w = wt.float_data(wt.layout);  // 576 x 3
        ASSERT_NE(nullptr, w);

        float amax = 0, wmax = 0, ymax = 0;
        for (int i = 0; i < k; ++i) amax = std::max(amax, std::fabs(a[i]));
        for (int i = 0; i < k * 3; ++i) wmax = std::max(wmax, std::fabs(w[i]));
        for (int j = 0; j < 3; ++j) ymax = std::max(ymax, std::fabs(logits.data[j]));
        // Each scale maps the largest magnitude to 127. If amax were 2.54, sa would be 0.02 and a
        // feature of 1.0 would become 50.
        const float sa = amax / 127, sw = wmax / 127, so = ymax / 127;
        // The clamp comes before the rounding, so a quotient that lands slightly above 127 through
        // float error still fits the byte.
        auto q8 = [](float v, float s) { return int8_t(std::lround(std::max(-127.f, std::min(127.f, v / s)))); };

        LayerFixture f;
        f.weight("s0", 1, 1, 1, 1, {sa}, NHWC);
        f.weight("s1", 1, 1, 1, 1, {so}, NHWC);
        f.weight("s2", 1, 1, 1, 1, {sw}, NHWC);
        // The weights start at zero and the loop below writes columns 0 to 2 with a row stride of
        // 4, which leaves the fourth column zero.
        std::vector<int8_t> qa(static_cast<size_t>(k)), qw(static_cast<size_t>(k) * n, 0);
        for (int i = 0; i < k; ++i) qa[size_t(i)] = q8(a[i], sa);
        for (int i = 0; i < k; ++i)
            for (int j = 0; j < 3; ++j) qw[size_t(i) * n + j] = q8(w[i * 3 + j], sw);
        set_int8(*lookup_tensor(f.weights, "w"), 1, k, n, 1, NCHW, qw);
        set_int8(*lookup_tensor(f.activations, "in"), 1, 1, 1, k, NHWC, qa);
        auto layer = f.make<x86::Gemm>("MatMul", {"in", "out"}, {"s0", "s1", "s2", "w"}, {0, 0});
        tavro_test::ScopedCpuLevel scoped(level);
        tavro_test::TestRunEnv env;
        ASSERT_TRUE(layer->forward(&env)) << tavro_test::cpu_level_name(level);
        for (int j = 0; j < 3; ++j) {
            // Starts with half an output step for the final rounding, plus a small allowance for
            // float error.
            double bound = so * 0.5 + 1e-6;
            // Rounding shifts a by up to sa / 2 and w by up to sw / 2. Expanding (a + da) * (w +
            // dw) - a * w gives the three terms added for each product.
            for (int i = 0; i < k; ++i) bound += std::fabs(a[i]) * sw / 2 + std::fabs(w[i * 3 + j]) * sa / 2 + sa * sw / 4;
            const double dequantised = double(layer->outputs[0]->type3_data[j]) * so;
            EXPECT_NEAR(logits.data[j], dequantised, bound) << "logit " << j;
        }
        // A zero column without a bias sums to exactly 0, whatever the input.
        EXPECT_EQ(0, layer->outputs[0]->type3_data[3]);
    }
}

}  // namespace

namespace {

// The query names the kernel forward then runs, through to the simd level.
TEST(X86GemmSelection, QueryNamesTheKernelThatRuns) {
    for (CpuLevel level : tavro_test::all_cpu_levels()) {
        // Skips just this level, so the remaining ones are still checked on a machine that lacks
        // it.
        if (!tavro_test::machine_supports(level)) continue;
        for (const FloatCase& fc : kFloatCases) {
            // A new layer for each pair of level and shape, because a forward may leave the
            // weights packed for the kernel it ran.
            LayerFixture f;
            auto l = build_float(f, fc);
            tavro_test::ScopedCpuLevel scoped(level);
            tavro_test::TestRunEnv env;
            // Asked before forward, while the weights are still unpacked. Holding the answer as a
            // string makes the later comparison one of text and not of pointers.
            const std::string query = l->selected_kernel(&env);
            ASSERT_TRUE(l->forward(&env));
            EXPECT_EQ(query, l->last_kernel) << fc.what << " " << tavro_test::cpu_level_name(level);
        }
    }
}

}  // namespace
