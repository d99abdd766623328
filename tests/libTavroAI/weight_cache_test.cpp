// The process-wide weight cache: one entry per source and derivation, made
// once, freed with its last holder; nets built from static tables share their
// converted and packed weights at every CPU level, nets built from tables of
// their own keep private copies, and both compute the same scores.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "libTavroAI/core/conv.h"
#include "libTavroAI/impl_x86/gemm.h"
#include "libTavroAI/net.h"
#include "libTavroAI/numeric.h"
#include "libTavroAI/run_env.h"
#include "libTavroAI/weight_cache.h"
#include "support/capture_stdout.h"
#include "support/cpu_levels.h"
#include "support/records.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::CpuLevel;
using tavro_test::ModelTables;
using tavro_test::StdoutCapture;

struct Filler {
    int calls = 0;
    bool ok = true;
    static bool fill(const void* src, void* dst, void* context) {
        auto* f = static_cast<Filler*>(context);
        ++f->calls;
        std::memcpy(dst, src, sizeof(float));
        return f->ok;
    }
};

WeightDerivation layout_request(int32_t code, int32_t n) {
    WeightDerivation d;
    d.kind = WeightDerivation::kLayout;
    d.code = code;
    d.n = n;
    d.h = d.w = d.c = 1;
    d.layout = NCHW;
    return d;
}

TEST(WeightCache, OneEntryPerSourceAndDerivationFreedWithItsLastHolder) {
    static const uint16_t kHalf[4] = {0x3C00, 0xC000, 0x3800, 0x0000};  // 1, -2, 0.5, 0
    const WeightCacheStats before = weight_cache_stats();

    SharedWeightRef root = shared_half_to_float(kHalf, 4);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(shared_half_to_float(kHalf, 4), root) << "the same array gives the same copy";
    EXPECT_NE(shared_half_to_float(kHalf, 3), root) << "a different length is another entry";
    const float* values = static_cast<const float*>(root->data());
    EXPECT_EQ(values[0], 1.f);
    EXPECT_EQ(values[1], -2.f);
    EXPECT_EQ(values[2], 0.5f);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(values) % 64, 0u);

    Filler filler;
    SharedWeightRef blocked = shared_derived(root, layout_request(NHWC_M8, 4), 64, Filler::fill, &filler);
    ASSERT_NE(blocked, nullptr);
    EXPECT_EQ(shared_derived(root, layout_request(NHWC_M8, 4), 64, Filler::fill, &filler), blocked);
    EXPECT_EQ(filler.calls, 1) << "made once, then found";
    // Any difference in the derivation or its size is another buffer.
    EXPECT_NE(shared_derived(root, layout_request(NHWC_M16, 4), 64, Filler::fill, &filler), blocked);
    EXPECT_NE(shared_derived(root, layout_request(NHWC_M8, 2), 64, Filler::fill, &filler), blocked);
    EXPECT_NE(shared_derived(root, layout_request(NHWC_M8, 4), 128, Filler::fill, &filler), blocked);
    EXPECT_EQ(filler.calls, 4);

    // A failed fill leaves nothing behind: the next request makes it anew.
    Filler failing;
    failing.ok = false;
    EXPECT_EQ(shared_derived(root, layout_request(NHWC_M4, 4), 64, Filler::fill, &failing), nullptr);
    failing.ok = true;
    EXPECT_NE(shared_derived(root, layout_request(NHWC_M4, 4), 64, Filler::fill, &failing), nullptr);
    EXPECT_EQ(failing.calls, 2);

    // The derived entry keeps its source alive; the last holder frees both.
    const void* root_data = root->data();
    root.reset();
    EXPECT_EQ(weight_cache_stats().entries, before.entries + 2);
    EXPECT_EQ(blocked->data() != nullptr, true);
    EXPECT_EQ(std::memcmp(blocked->data(), root_data, sizeof(float)), 0);
    blocked.reset();
    EXPECT_EQ(weight_cache_stats().entries, before.entries);
    EXPECT_EQ(weight_cache_stats().bytes, before.bytes);
}

// conv 3x3 (16 outputs) -> ReLU -> global average -> MatMul 16 x 8: half
// weights, so that preparation converts them and the kernels block them (the
// MatMul repacks its own when the level has AVX and FMA).
void small_net(ModelTables& t) {
    std::mt19937 rng(7767517);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    auto halves = [&](size_t count) {
        std::vector<float> f(count);
        for (float& v : f) v = u(rng);
        std::vector<uint16_t> h(count);
        float_to_half_array(f.data(), h.data(), count);
        return h;
    };
    t.weight_half("w1", 16, 3, 3, 5, halves(16 * 9 * 5));
    t.weight_half("b1", 1, 1, 1, 16, halves(16));
    t.weight_half("w2", 1, 16, 8, 1, halves(16 * 8));
    t.layer("c1", "Conv", {"in", "c1"}, {"w1", "b1"}, {3, 3, 1, 1, 1, 1, 1, 1, 1, 1});
    t.layer("r1", "Relu", {"c1", "r1"}, {}, {1});
    t.layer("g", "GlobalAveragePool", {"r1", "g"});
    t.layer("fc", "MatMul", {"g", "out"}, {"w2"}, {0, 0});
}

std::unique_ptr<Net> build(ModelTables& t, bool static_weights) {
    StdoutCapture quiet;
    NetDescription d = t.description("in", 1, 9, 7, 5, "out");
    d.static_weights = static_weights;
    return std::unique_ptr<Net>(build_net(d, new x86::RunEnv()));
}

std::vector<float> run(Net& net) {
    Tensor& in = net.activations["in"];
    float* d = in.ensure_data();
    for (int64_t i = 0; i < in.element_count(); ++i) d[i] = float(i % 11) * 0.25f - 1.f;
    StdoutCapture quiet;
    EXPECT_TRUE(net.prepare());
    EXPECT_TRUE(net.run());
    const Tensor& out = net.activations["out"];
    return std::vector<float>(out.data, out.data + out.element_count());
}

class WeightSharing : public ::testing::TestWithParam<CpuLevel> {};

TEST_P(WeightSharing, StaticTablesShareEveryCopyAndOwnTablesKeepTheirs) {
    TAVRO_REQUIRE_CPU_LEVEL(GetParam());
    tavro_test::ScopedCpuLevel level(GetParam());
    ModelTables t;
    small_net(t);
    const size_t entries_before = weight_cache_stats().entries;

    auto own = build(t, false);
    const std::vector<float> own_scores = run(*own);
    EXPECT_EQ(weight_cache_stats().entries, entries_before) << "tables of their own are not shared";
    for (const char* name : {"w1", "b1", "w2"}) {
        const Tensor& w = own->weights[name];
        EXPECT_EQ(w.data_shared, nullptr) << name;
        EXPECT_FALSE(w.data_external) << name;
    }

    auto a = build(t, true);
    auto b = build(t, true);
    {
        StdoutCapture quiet;
        ASSERT_TRUE(a->prepare());
    }
    // What preparation promises stays visible: a float copy of the half
    // array on every weight.
    for (const char* name : {"w1", "b1", "w2"}) {
        const Tensor& w = a->weights[name];
        ASSERT_NE(w.data, nullptr) << name;
        EXPECT_NE(w.data_shared, nullptr) << name;
        std::vector<float> expected(size_t(w.element_count()));
        half_to_float_array(w.half_data, expected.data(), expected.size());
        EXPECT_EQ(std::memcmp(w.data, expected.data(), expected.size() * sizeof(float)), 0) << name;
    }

    EXPECT_EQ(run(*a), own_scores);
    const size_t entries_one = weight_cache_stats().entries;
    EXPECT_GT(entries_one, entries_before);
    EXPECT_EQ(run(*b), own_scores);
    EXPECT_EQ(weight_cache_stats().entries, entries_one) << "the second net converts nothing";
    for (const char* name : {"w1", "b1", "w2"}) {
        EXPECT_EQ(a->weights[name].data, b->weights[name].data) << name;
        EXPECT_EQ(a->weights[name].layout, b->weights[name].layout) << name;
        EXPECT_NE(a->weights[name].data, own->weights[name].data) << name;
    }
    EXPECT_NE(a->weights["w1"].layout, NCHW) << "the convolution's blocked copy is the shared one too";
    auto* fc_a = dynamic_cast<x86::Gemm*>(a->layers.back());
    auto* fc_b = dynamic_cast<x86::Gemm*>(b->layers.back());
    ASSERT_NE(fc_a, nullptr);
    ASSERT_NE(fc_b, nullptr);
    EXPECT_EQ(fc_a->packed, tavro_test::level_has_f16c(GetParam())) << "packed at the AVX + FMA levels";
    EXPECT_EQ(fc_a->packed_weights, fc_b->packed_weights);
    // The convolution's bias padded to its kernel's blocks: one copy for both
    // nets and no block of their own; the net with its own tables pads its own.
    auto* conv_a = dynamic_cast<core::Conv*>(a->layers.front());
    auto* conv_b = dynamic_cast<core::Conv*>(b->layers.front());
    auto* conv_own = dynamic_cast<core::Conv*>(own->layers.front());
    ASSERT_TRUE(conv_a && conv_b && conv_own);
    EXPECT_NE(conv_a->shared_kernel_bias, nullptr);
    EXPECT_EQ(conv_a->shared_kernel_bias, conv_b->shared_kernel_bias);
    EXPECT_EQ(conv_a->kernel_bias.data, nullptr);
    EXPECT_EQ(conv_own->shared_kernel_bias, nullptr);
    EXPECT_NE(conv_own->kernel_bias.data, nullptr);

    // Clearing one net releases only what it owns: the other still runs on
    // the shared copies; the last one frees them.
    EXPECT_TRUE(a->clear());
    EXPECT_EQ(weight_cache_stats().entries, entries_one);
    EXPECT_EQ(run(*b), own_scores);
    a.reset();
    b.reset();
    EXPECT_EQ(weight_cache_stats().entries, entries_before);
}

INSTANTIATE_TEST_SUITE_P(Levels, WeightSharing, ::testing::ValuesIn(tavro_test::all_cpu_levels()),
                         [](const ::testing::TestParamInfo<CpuLevel>& i) {
                             return std::string(tavro_test::cpu_level_name(i.param));
                         });

}  // namespace
