#include "cpu/cpu_info.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/cpu_levels.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
namespace b = cpu_bits;

// A processor with every feature the levels look at; each case takes
// something away (a CPUID bit, OSXSAVE, or state the OS does not save).
CpuInfo full_machine() {
    CpuInfo i;
    i.leaf1_ecx = b::kSsse3 | b::kSse41 | b::kOsxsave | b::kAvx | b::kFma | b::kF16c;
    i.leaf7_ebx = b::kAvx2 | b::kAvx512Level;
    i.leaf7_ecx = b::kAvx512vnni;
    i.leaf7_1_eax = b::kAvx512bf16;
    i.xcr0 = 0x7 | b::kXcr0Avx512State;  // x87, XMM, YMM, opmask, ZMM
    return i;
}

struct OsStateCase {
    const char* what;
    uint32_t leaf1_ecx_off;
    uint32_t leaf7_ebx_off;
    uint64_t xcr0;
    bool avx, avx2, avx512f, avx512;
};

const uint64_t kAll = 0x7 | b::kXcr0Avx512State;
const OsStateCase kOsStateCases[] = {
    {"everything", 0, 0, kAll, true, true, true, true},
    {"no_osxsave_xcr0_left_zero", b::kOsxsave, 0, 0, false, false, false, false},
    // OSXSAVE clear: whatever XCR0 would say does not count.
    {"no_osxsave_state_ignored", b::kOsxsave, 0, kAll, false, false, false, false},
    {"os_saves_xmm_only", 0, 0, 0x3, false, false, false, false},
    {"os_saves_ymm_not_zmm", 0, 0, 0x7, true, true, false, false},
    {"no_opmask_state", 0, 0, kAll & ~b::kXcr0Opmask, true, true, false, false},
    {"no_zmm_upper_state", 0, 0, kAll & ~b::kXcr0ZmmHi256, true, true, false, false},
    {"no_zmm16_31_state", 0, 0, kAll & ~b::kXcr0Hi16Zmm, true, true, false, false},
    {"ymm_bit_without_xmm_bit", 0, 0, kAll & ~b::kXcr0Sse, false, false, false, false},
    {"avx512f_without_bw", 0, b::kAvx512bw, kAll, true, true, true, false},
    {"avx512f_without_dq", 0, b::kAvx512dq, kAll, true, true, true, false},
    {"avx512f_without_vl", 0, b::kAvx512vl, kAll, true, true, true, false},
    {"no_avx512f", 0, b::kAvx512f, kAll, true, true, false, false},
    // The 16-lane files are compiled with AVX2, FMA and F16C as well.
    {"avx512_without_avx2", 0, b::kAvx2, kAll, true, false, true, false},
    {"avx512_without_fma", b::kFma, 0, kAll, true, true, true, false},
    {"avx512_without_f16c", b::kF16c, 0, kAll, true, true, true, false},
};

class OsState : public ::testing::TestWithParam<OsStateCase> {};

TEST_P(OsState, LevelsNeedTheCpuidBitsAndTheStateTheOsSaves) {
    const OsStateCase& c = GetParam();
    CpuInfo i = full_machine();
    i.leaf1_ecx &= ~c.leaf1_ecx_off;
    i.leaf7_ebx &= ~c.leaf7_ebx_off;
    i.xcr0 = c.xcr0;
    EXPECT_EQ(c.avx, os_saves_avx_state(i.leaf1_ecx, i.xcr0) && (i.leaf1_ecx & b::kAvx));
    EXPECT_EQ(c.avx, cpu_level::avx(i));
    EXPECT_EQ(c.avx && (i.leaf1_ecx & b::kFma), cpu_level::fma(i));
    EXPECT_EQ(c.avx && (i.leaf1_ecx & b::kF16c), cpu_level::f16c(i));
    EXPECT_EQ(c.avx2, cpu_level::avx2(i));
    EXPECT_EQ(c.avx512f, cpu_level::avx512f(i));
    EXPECT_EQ(c.avx512, cpu_level::avx512(i));
}

INSTANTIATE_TEST_SUITE_P(Words, OsState, ::testing::ValuesIn(kOsStateCases),
                         [](const ::testing::TestParamInfo<OsStateCase>& p) { return std::string(p.param.what); });

TEST(OsState, AvxStateAloneIsNotEnoughForAvx512State) {
    EXPECT_TRUE(os_saves_avx_state(b::kOsxsave, 0x6));
    EXPECT_FALSE(os_saves_avx512_state(b::kOsxsave, 0x6));
    EXPECT_TRUE(os_saves_avx512_state(b::kOsxsave, 0xe6));
    EXPECT_FALSE(os_saves_avx512_state(0, 0xe6));
}

// The live record: XCR0 is read exactly when OSXSAVE is set, and a machine
// whose CPUID reports AVX under an OS that saves YMM state has the AVX level.
TEST(CpuInfoRecord, Xcr0ReadWhenOsxsaveIsSet) {
    const CpuInfo& d = detected_cpu_info();
    if (d.leaf1_ecx & b::kOsxsave) {
        EXPECT_EQ(b::kXcr0Sse, d.xcr0 & b::kXcr0Sse) << "an OS with XSAVE enabled always saves the XMM state";
    } else {
        EXPECT_EQ(0u, d.xcr0);
    }
}

// Each test level masks everything above itself: the predicates of the
// levels above are off, its own are on (on a machine that has it).
TEST(CpuLevels, EachLevelMasksEveryLevelAboveIt) {
    using tavro_test::CpuLevel;
    for (CpuLevel level : tavro_test::all_cpu_levels()) {
        if (!tavro_test::machine_supports(level)) continue;  // the level's own suites skip loudly
        tavro_test::ScopedCpuLevel scoped(level);
        const int l = static_cast<int>(level);
        const char* name = tavro_test::cpu_level_name(level);
        EXPECT_EQ(l >= int(CpuLevel::kSsse3), cpu_has_ssse3()) << name;
        EXPECT_EQ(l >= int(CpuLevel::kSse41), cpu_has_sse41()) << name;
        EXPECT_EQ(l >= int(CpuLevel::kAvx), cpu_has_avx()) << name;
        EXPECT_EQ(l >= int(CpuLevel::kAvxFma), cpu_has_avx_fma() && cpu_has_f16c()) << name;
        EXPECT_EQ(l >= int(CpuLevel::kAvx2Fma), cpu_has_avx2_fma()) << name;
        EXPECT_EQ(l >= int(CpuLevel::kAvx512), cpu_has_avx512()) << name;
        if (l < int(CpuLevel::kAvx512)) {
            // Below the level no AVX-512 bit of any kind and no ZMM state survive.
            const CpuInfo& e = cpu_info();
            EXPECT_EQ(0u, e.leaf7_ebx & b::kAvx512AllEbx) << name;
            EXPECT_EQ(0u, e.leaf7_ecx & b::kAvx512AllEcx) << name;
            EXPECT_EQ(0u, e.leaf7_1_eax & b::kAvx512bf16) << name;
            EXPECT_EQ(0u, e.xcr0 & (b::kXcr0Opmask | b::kXcr0ZmmHi256 | b::kXcr0Hi16Zmm)) << name;
            EXPECT_FALSE(cpu_has_avx512f() || cpu_has_avx512_vnni() || cpu_has_avx512_bf16()) << name;
        }
    }
}

TEST(CpuLevels, Avx512LevelKeepsTheLevelOn) {
    TAVRO_REQUIRE_CPU_LEVEL(tavro_test::CpuLevel::kAvx512);
    tavro_test::ScopedCpuLevel scoped(tavro_test::CpuLevel::kAvx512);
    EXPECT_TRUE(cpu_has_avx512());
    EXPECT_TRUE(cpu_has_avx2_fma());
}

}  // namespace
