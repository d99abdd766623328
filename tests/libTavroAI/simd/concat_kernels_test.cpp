// Concatenation copies (4- and 8-float blocks, the x86 8-2-2 kernel) against
// the reference on every CPU level: exactly equal values.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "libTavroAI/impl_x86/concat.h"
#include "support/kernel_harness.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::CpuLevel;
using tavro_test::KernelCheck;
using tavro_test::LayerFixture;

// The inputs of a case share one h x w map; channels holds one count per input, in input order, so
// its length is also the number of inputs.
struct ConcatCase {
    int h, w;
    std::vector<int> channels;
};

std::vector<ConcatCase> cases() {
    std::vector<ConcatCase> v;
    // Pairs that add up to 41 channels, from {1, 40} to {40, 1}, so the second input starts at
    // every channel offset from 1 to 40.
    for (int c = 1; c <= 40; c += 1) v.push_back({2, 3, {c, 41 - c}});
    for (int c : {1, 3, 4, 5, 8, 13, 16}) v.push_back({3, 3, {c, 2, 17 - c}});
    v.push_back({4, 4, {8, 2, 2}});   // the 8-2-2 kernel, even pixel count
    v.push_back({3, 5, {8, 2, 2}});   // odd: the last pixel alone
    v.push_back({1, 1, {8, 2, 2}});
    // Same counts as the 8-2-2 kernel but in another order, so a plain copy is expected.
    v.push_back({4, 4, {2, 8, 2}});
    v.push_back({2, 2, {3, 5, 7, 9}});  // four inputs: plain copies
    v.push_back({2, 5, {1, 2, 3, 4, 5, 6, 7}});
    v.push_back({3, 3, {11}});
    v.push_back({7, 7, {96, 576}});
    return v;
}

using Param = std::tuple<CpuLevel, bool /*fp16*/>;
class ConcatKernels : public ::testing::TestWithParam<Param> {};

// Indexed by input position; the strings must match the literals in the switch below, and seven
// entries is the most inputs a case can have.
const char* const kNames[] = {"i0", "i1", "i2", "i3", "i4", "i5", "i6"};

TEST_P(ConcatKernels, EqualTheReference) {
    const CpuLevel level = std::get<0>(GetParam());
    const bool fp16 = std::get<1>(GetParam());
    TAVRO_REQUIRE_CPU_LEVEL(level);
    for (const ConcatCase& cc : cases()) {
        const bool e822 = cc.channels == std::vector<int>{8, 2, 2};
        // The 8-2-2 row is expected at every level, with or without fp16. expect_kernel keeps only
        // a pointer into this string, so it has to outlive the check_kernel call.
        const std::string want = e822 ? "concat_8_2_2_sse"
                                      : (level >= CpuLevel::kAvx && !fp16 ? "concat_copy8_avx" : "concat_copy4_sse");
        KernelCheck k;
        k.what = std::to_string(cc.h) + "x" + std::to_string(cc.w) + " inputs " + std::to_string(cc.channels.size());
        for (int c : cc.channels) k.what += " " + std::to_string(c);
        k.level = level;
        k.fp16 = fp16;
        // Copying does no arithmetic, so there is no rounding to allow for.
        k.rel = 0.f;
        k.abs_floor = 0.f;
        k.expect_kernel = want.c_str();
        tavro_test::check_kernel<x86::Concat>(
            k,
            [&](LayerFixture& f) {
                for (size_t i = 0; i < cc.channels.size(); ++i)
                    f.input(kNames[i], 1, cc.h, cc.w, cc.channels[i],
                            f.random(size_t(cc.h) * cc.w * cc.channels[i]));
                const size_t n = cc.channels.size();
                // The braced name lists have a fixed length, so each input count needs its own
                // call. The default names seven inputs: a case with five or six would need a new
                // branch.
                switch (n) {
                    case 1: return f.make<x86::Concat>("Concat", {"i0", "out"});
                    case 2: return f.make<x86::Concat>("Concat", {"i0", "i1", "out"});
                    case 3: return f.make<x86::Concat>("Concat", {"i0", "i1", "i2", "out"});
                    case 4: return f.make<x86::Concat>("Concat", {"i0", "i1", "i2", "i3", "out"});
                    default: return f.make<x86::Concat>("Concat", {"i0", "i1", "i2", "i3", "i4", "i5", "i6", "out"});
                }
            },
            [](x86::Concat& l) { return l.forward_reference(); });
        // A fatal assertion inside a helper returns only from that helper, so the loop has to stop
        // itself.
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(All, ConcatKernels,
                         ::testing::Combine(::testing::ValuesIn(tavro_test::all_cpu_levels()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Param>& i) {
                             return std::string(tavro_test::cpu_level_name(std::get<0>(i.param))) +
                                    (std::get<1>(i.param) ? "_fp16" : "_fp32");
                         });

}  // namespace
