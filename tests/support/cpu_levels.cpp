/*
 * Turns a CPU level into masks that hide instruction-set bits, and keeps such a mask in force for
 * the lifetime of a ScopedCpuLevel. Masks only take features away, so machine_supports tells
 * whether the processor has what a level needs.
 */
#include "support/cpu_levels.h"

namespace tavro_test {
using namespace TAVRO_ZOVUVIDE;

namespace {
// The leaf-1 ECX and leaf-7 EBX bits each level turns off.
CpuFeatureMask mask_for(CpuLevel level) {
    // Fields that a case leaves unassigned keep their defaults. kAvx2Fma assigns neither, so
    // AVX-512F is not masked here at that level.
    CpuFeatureMask m;
    const uint32_t above_avx = cpu_bits::kFma | cpu_bits::kF16c;
    const uint32_t wide = cpu_bits::kAvx2 | cpu_bits::kAvx512f;
    switch (level) {
        case CpuLevel::kSse2:
            m.leaf1_ecx = ~(cpu_bits::kSsse3 | cpu_bits::kSse41 | cpu_bits::kAvx | above_avx);
            m.leaf7_ebx = ~wide;
            break;
        case CpuLevel::kSsse3:
            m.leaf1_ecx = ~(cpu_bits::kSse41 | cpu_bits::kAvx | above_avx);
            m.leaf7_ebx = ~wide;
            break;
        // Each level clears what lies above it: this one drops AVX, FMA, F16C, AVX2 and AVX-512F
        // but keeps SSSE3 and SSE4.1.
        case CpuLevel::kSse41:
            m.leaf1_ecx = ~(cpu_bits::kAvx | above_avx);
            m.leaf7_ebx = ~wide;
            break;
        case CpuLevel::kAvx:
            m.leaf1_ecx = ~above_avx;
            m.leaf7_ebx = ~wide;
            break;
        case CpuLevel::kAvxFma:
            m.leaf7_ebx = ~wide;
            break;
        case CpuLevel::kAvx2Fma:
            break;
    }
    return m;
}
}  // namespace

const char* cpu_level_name(CpuLevel level) {
    switch (level) {
        case CpuLevel::kSse2: return "sse2";
        case CpuLevel::kSsse3: return "ssse3";
        case CpuLevel::kSse41: return "sse41";
        case CpuLevel::kAvx: return "avx";
        case CpuLevel::kAvxFma: return "avx_fma";
        case CpuLevel::kAvx2Fma: return "avx2";
    }
    return "unknown";
}

std::vector<CpuLevel> all_cpu_levels() {
    return {CpuLevel::kSse2, CpuLevel::kSsse3, CpuLevel::kSse41,
            CpuLevel::kAvx,  CpuLevel::kAvxFma, CpuLevel::kAvx2Fma};
}

bool level_has_f16c(CpuLevel level) { return level == CpuLevel::kAvxFma || level == CpuLevel::kAvx2Fma; }

bool machine_supports(CpuLevel level) {
    const CpuInfo& d = detected_cpu_info();
    const bool avx = (d.leaf1_ecx & cpu_bits::kAvx) != 0;
    // Comparing with the full pair requires both bits; a test for non-zero would accept either one
    // alone.
    const bool fma_f16c = (d.leaf1_ecx & (cpu_bits::kFma | cpu_bits::kF16c)) == (cpu_bits::kFma | cpu_bits::kF16c);
    switch (level) {
        case CpuLevel::kSse2: return true;
        case CpuLevel::kSsse3: return (d.leaf1_ecx & cpu_bits::kSsse3) != 0;
        case CpuLevel::kSse41: return (d.leaf1_ecx & cpu_bits::kSse41) != 0;
        case CpuLevel::kAvx: return avx;
        case CpuLevel::kAvxFma: return avx && fma_f16c;
        case CpuLevel::kAvx2Fma: return avx && fma_f16c && (d.leaf7_ebx & cpu_bits::kAvx2) != 0;
    }
    return false;
}

ScopedCpuLevel::ScopedCpuLevel(CpuLevel level) { set_cpu_feature_mask_for_testing(mask_for(level)); }
// Resets the mask instead of putting an earlier one back, so two scopes must not overlap.
ScopedCpuLevel::~ScopedCpuLevel() { reset_cpu_feature_mask_for_testing(); }

}  // namespace tavro_test
