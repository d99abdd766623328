// Pooling kernels (global average, average, maximum and the 3 x 3 stride-2
// maximum, in 4-, 8- and 16-channel blocks) against the reference on every
// CPU level: exactly equal values.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "libTavroAI/simd/pooling.h"
#include "support/kernel_harness.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::CpuLevel;
using tavro_test::KernelCheck;
using tavro_test::LayerFixture;

struct Window {
    int k, s, pad_tl, pad_br, dilation;
};
struct PoolCase {
    int h, w;
    Window win;
};

const char* kModes[] = {"GlobalAveragePool", "AveragePool", "MaxPool"};

std::vector<int> channel_counts() {
    std::vector<int> c;
    for (int n = 1; n <= 40; ++n) c.push_back(n);
    for (int n : {48, 96, 144, 576}) c.push_back(n);
    return c;
}

std::vector<PoolCase> windows(const std::string& mode) {
    if (mode == "GlobalAveragePool") return {{7, 7, {1, 1, 0, 0, 1}}, {3, 5, {1, 1, 0, 0, 1}}, {1, 1, {1, 1, 0, 0, 1}}};
    return {
        {4, 4, {3, 1, 1, 1, 1}},   // corner windows of 4 taps
        {5, 5, {2, 2, 0, 0, 1}},   // last row and column dropped
        {8, 8, {3, 2, 1, 1, 1}},   // 3 x 3 stride 2: whole 2 x 4 blocks
        {10, 14, {3, 2, 1, 0, 1}},  // shifted last blocks (5 x 7 output)
        {9, 9, {3, 2, 1, 1, 1}},   // bottom taps outside: the general kernels
        {4, 8, {3, 2, 1, 1, 1}},   // exactly one 2 x 4 block
        {6, 3, {3, 2, 1, 1, 1}},   // too narrow for a block
        {6, 13, {3, 1, 1, 1, 1}},  // interior of 11 columns: two groups of 4, borders
        {7, 20, {2, 2, 0, 0, 1}},  // no padding: all interior, 10 columns
        {5, 18, {3, 2, 1, 1, 1}},  // stride 2 interior; bottom taps outside
        {7, 7, {3, 1, 1, 1, 2}},   // dilated: the reference
    };
}

using Param = std::tuple<const char*, CpuLevel, bool /*fp16*/>;
class PoolingKernels : public ::testing::TestWithParam<Param> {};

TEST_P(PoolingKernels, EqualTheReference) {
    const std::string mode = std::get<0>(GetParam());
    const CpuLevel level = std::get<1>(GetParam());
    const bool fp16 = std::get<2>(GetParam());
    TAVRO_REQUIRE_CPU_LEVEL(level);
    for (const PoolCase& pc : windows(mode)) {
        for (int c : channel_counts()) {
            KernelCheck k;
            k.what = mode + " " + std::to_string(pc.h) + "x" + std::to_string(pc.w) + "x" + std::to_string(c) +
                     " k" + std::to_string(pc.win.k) + " s" + std::to_string(pc.win.s) + " d" +
                     std::to_string(pc.win.dilation);
            k.level = level;
            k.fp16 = fp16;
            k.rel = 0.f;
            k.abs_floor = 0.f;
            tavro_test::check_kernel<simd::Pooling>(
                k,
                [&](LayerFixture& f) {
                    f.input("in", 1, pc.h, pc.w, c, f.random(size_t(pc.h) * pc.w * c, -4.f, 4.f));
                    const Window& w = pc.win;
                    return f.make<simd::Pooling>(mode, {"in", "out"}, {},
                                                 {w.k, w.k, w.pad_tl, w.pad_br, w.pad_tl, w.pad_br, w.s, w.s,
                                                  w.dilation, w.dilation});
                },
                [](simd::Pooling& l) { return l.forward_reference(); });
            if (HasFatalFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, PoolingKernels,
                         ::testing::Combine(::testing::ValuesIn(kModes),
                                            ::testing::ValuesIn(tavro_test::all_cpu_levels()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Param>& i) {
                             return std::string(std::get<0>(i.param)) + "_" +
                                    tavro_test::cpu_level_name(std::get<1>(i.param)) +
                                    (std::get<2>(i.param) ? "_fp16" : "_fp32");
                         });

}  // namespace
