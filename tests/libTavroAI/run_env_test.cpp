/*
 * Checks the text that constructing a RunEnv prints to stdout and the field values it starts with.
 * feature_lines builds the expected text from the CpuInfo bits, printed_by_construction captures
 * the real one, and the tests compare the two on the machine as it is, at a lowered CPU level and
 * with the OS state masked. Level and mask overrides outlast a single call, so each is lifted
 * before its test ends.
 */
#include "libTavroAI/run_env.h"

#include <gtest/gtest.h>

#include <string>

#include "cpu/cpu_info.h"
#include "support/cpu_levels.h"

namespace {
using namespace TAVRO_ZOVUVIDE;

std::string feature_lines() {
    const CpuInfo& info = cpu_info();
    std::string s;
    // The whole string is compared, so line order and newlines must match the constructor's
    // output.
    s += (info.leaf7_ebx & cpu_bits::kAvx512f) ? "Support AVX512F!\n" : "Not support AVX512F!\n";
    s += (info.leaf7_ebx & cpu_bits::kAvx2) ? "Support AVX2!\n" : "Not support AVX2!\n";
    s += (info.leaf1_ecx & cpu_bits::kAvx) ? "Support AVX!\n" : "Not support AVX!\n";
    s += (info.leaf1_ecx & cpu_bits::kF16c) ? "Support F16C!\n" : "Not support F16C!\n";
    return s;
}

std::string printed_by_construction() {
    ::testing::internal::CaptureStdout();
    x86::RunEnv env;
    return ::testing::internal::GetCapturedStdout();
}

TEST(RunEnv, FeatureLinesFollowCpuInfo) {
    EXPECT_EQ(printed_by_construction(), feature_lines());
    {
        tavro_test::ScopedCpuLevel level(tavro_test::CpuLevel::kSse41);
        EXPECT_EQ(printed_by_construction(),
                  "Not support AVX512F!\nNot support AVX2!\nNot support AVX!\nNot support F16C!\n");
    }
    // The scope above has closed, so this also proves that the lowered level was undone.
    EXPECT_EQ(printed_by_construction(), feature_lines());
}

// The lines report the CPUID bits; the OS state only gates the kernels. With
// XCR0 showing no saved register state, the lines are unchanged while no
// AVX or AVX-512 kernel may be chosen.
TEST(RunEnv, FeatureLinesIgnoreTheOsState) {
    const std::string lines = feature_lines();
    CpuFeatureMask no_state;
    no_state.xcr0 = 0;
    set_cpu_feature_mask_for_testing(no_state);
    // Kept in a local, like any_vex, so the mask can be reset before the checks.
    const std::string printed = printed_by_construction();
    const bool any_vex = cpu_has_avx() || cpu_has_fma() || cpu_has_f16c() || cpu_has_avx2() || cpu_has_avx512f() ||
                         cpu_has_avx512();
    reset_cpu_feature_mask_for_testing();
    EXPECT_EQ(lines, printed);
    EXPECT_FALSE(any_vex);
}

TEST(RunEnv, Defaults) {
    ::testing::internal::CaptureStdout();
    x86::RunEnv env;
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(env.backend_id(), 2);
    EXPECT_FALSE(env.fp16);
    EXPECT_FALSE(env.debug_mode);
    EXPECT_TRUE(env.reserved3);
    EXPECT_FALSE(env.supports_layer_events());
}

}  // namespace
