/*
 * Turns a CPU level into a feature mask and tells whether the machine can run that level. Each
 * level is described by the bits it adds to the one below, and a mask is made by clearing the
 * additions of the levels above. ScopedCpuLevel installs that mask process-wide in its constructor
 * and resets it in its destructor. machine_supports works from the detected record instead, so a
 * test asks it first and then opens the guard.
 */
#include "support/cpu_levels.h"

namespace tavro_test {
using namespace TAVRO_ZOVUVIDE;

namespace {
// What each level adds to the one below it. A level keeps its own features
// and those of the levels below, and masks all the rest.
CpuFeatureMask added_by(CpuLevel level) {
    CpuFeatureMask m;  // used as a set of bits here, not as a mask
    m.leaf1_ecx = m.leaf1_edx = m.leaf7_ebx = m.leaf7_ecx = m.leaf7_1_eax = 0;
    m.xcr0 = 0;
    switch (level) {
        // Nothing is added for the baseline, so no mask ever clears SSE2.
        case CpuLevel::kSse2: break;
        case CpuLevel::kSsse3: m.leaf1_ecx = cpu_bits::kSsse3; break;
        case CpuLevel::kSse41: m.leaf1_ecx = cpu_bits::kSse41; break;
        case CpuLevel::kAvx:
            m.leaf1_ecx = cpu_bits::kAvx;
            m.xcr0 = cpu_bits::kXcr0Avx;
            break;
        // FMA and F16C form one step, so a kAvx mask clears both together.
        case CpuLevel::kAvxFma: m.leaf1_ecx = cpu_bits::kFma | cpu_bits::kF16c; break;
        case CpuLevel::kAvx2Fma: m.leaf7_ebx = cpu_bits::kAvx2; break;
        case CpuLevel::kAvx512:
            m.leaf7_ebx = cpu_bits::kAvx512AllEbx;
            m.leaf7_ecx = cpu_bits::kAvx512AllEcx;
            m.leaf7_1_eax = cpu_bits::kAvx512bf16;
            m.xcr0 = cpu_bits::kXcr0Opmask | cpu_bits::kXcr0ZmmHi256 | cpu_bits::kXcr0Hi16Zmm;
            break;
    }
    return m;
}

// Starts from a default mask and clears bits as it walks the levels upwards. For kAvxFma, the
// first four levels and kAvxFma itself clear nothing; then kAvx2Fma clears the AVX2 bit, and
// kAvx512 clears its CPUID and XCR0 bits. For kAvx512 the default mask comes back unchanged.
CpuFeatureMask mask_for(CpuLevel level) {
    CpuFeatureMask m;
    bool above = false;
    for (CpuLevel l : all_cpu_levels()) {
        if (above) {
            const CpuFeatureMask a = added_by(l);
            m.leaf1_ecx &= ~a.leaf1_ecx;
            m.leaf1_edx &= ~a.leaf1_edx;
            m.leaf7_ebx &= ~a.leaf7_ebx;
            m.leaf7_ecx &= ~a.leaf7_ecx;
            m.leaf7_1_eax &= ~a.leaf7_1_eax;
            m.xcr0 &= ~a.xcr0;
        }
        // Set after the clearing step, so the requested level keeps its own features.
        if (l == level) above = true;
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
        case CpuLevel::kAvx512: return "avx512";
    }
    return "unknown";
}

const char* cpu_level_features(CpuLevel level) {
    switch (level) {
        case CpuLevel::kSse2: return "SSE2";
        case CpuLevel::kSsse3: return "SSSE3";
        case CpuLevel::kSse41: return "SSE4.1";
        case CpuLevel::kAvx: return "AVX with YMM state saved by the OS";
        case CpuLevel::kAvxFma: return "AVX, FMA and F16C with YMM state saved by the OS";
        case CpuLevel::kAvx2Fma: return "AVX2, FMA and F16C with YMM state saved by the OS";
        case CpuLevel::kAvx512: return "AVX-512 F/BW/DQ/VL with ZMM and opmask state saved by the OS";
    }
    return "unknown";
}

std::vector<CpuLevel> all_cpu_levels() {
    // mask_for relies on this ascending order: a level listed too early would keep its bits in
    // masks meant to exclude them.
    return {CpuLevel::kSse2,   CpuLevel::kSsse3,   CpuLevel::kSse41, CpuLevel::kAvx,
            CpuLevel::kAvxFma, CpuLevel::kAvx2Fma, CpuLevel::kAvx512};
}

bool level_has_f16c(CpuLevel level) {
    // Must agree with added_by, where F16C arrives with kAvxFma.
    return level == CpuLevel::kAvxFma || level == CpuLevel::kAvx2Fma || level == CpuLevel::kAvx512;
}

bool machine_supports(CpuLevel level) {
    const CpuInfo& d = detected_cpu_info();
    // Shared by the two FMA levels, since kAvx2Fma also assumes everything kAvxFma adds.
    const bool avx_fma = cpu_level::avx(d) && cpu_level::fma(d) && cpu_level::f16c(d);
    switch (level) {
        case CpuLevel::kSse2: return true;
        case CpuLevel::kSsse3: return (d.leaf1_ecx & cpu_bits::kSsse3) != 0;
        case CpuLevel::kSse41: return (d.leaf1_ecx & cpu_bits::kSse41) != 0;
        case CpuLevel::kAvx: return cpu_level::avx(d);
        case CpuLevel::kAvxFma: return avx_fma;
        case CpuLevel::kAvx2Fma: return avx_fma && cpu_level::avx2(d);
        case CpuLevel::kAvx512: return cpu_level::avx512(d);
    }
    return false;
}

// The guard stores nothing itself, so guards alive at the same time act on the same process-wide
// mask.
ScopedCpuLevel::ScopedCpuLevel(CpuLevel level) { set_cpu_feature_mask_for_testing(mask_for(level)); }
ScopedCpuLevel::~ScopedCpuLevel() { reset_cpu_feature_mask_for_testing(); }

}  // namespace tavro_test
