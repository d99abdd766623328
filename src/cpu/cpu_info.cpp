/*
 * Queries CPUID and XCR0, keeps the answers in two process-wide records and turns them into
 * yes-or-no feature tests. The detected record is filled once by detect(); the effective record
 * starts as a copy of it and is the one cpu_info() returns. The mask override rewrites only the
 * effective record, so the cpu_has_...() tests, which read it on each call, follow a new mask at
 * once. Tests that guard VEX or EVEX code combine a CPUID bit with the register state the OS
 * saves.
 */
#include "cpu/cpu_info.h"

#include <cpuid.h>

#include <cstring>

namespace TAVRO_ZOVUVIDE {
namespace {

struct Regs {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

Regs cpuid(uint32_t leaf, uint32_t subleaf) {
    Regs r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

// XGETBV(0) as bytes, so that this baseline file needs no -mxsave. Only
// valid when OSXSAVE is set (it raises #UD otherwise).
uint64_t xgetbv0() {
    uint32_t lo = 0, hi = 0;
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0u));
    return (uint64_t(hi) << 32) | lo;
}

CpuInfo detect() {
    CpuInfo info;
    Regs r0 = cpuid(0, 0);
    info.max_leaf = static_cast<int32_t>(r0.eax);
    char vendor[13] = {};
    // The vendor string is spread over EBX, EDX, ECX in that order: "Genu", "ineI", "ntel".
    std::memcpy(vendor + 0, &r0.ebx, 4);
    std::memcpy(vendor + 4, &r0.edx, 4);
    std::memcpy(vendor + 8, &r0.ecx, 4);
    info.vendor.assign(vendor, 12);
    info.is_intel = info.vendor == "GenuineIntel";
    info.is_amd = info.vendor == "AuthenticAMD";

    // Basic leaves: signed comparison against the reported maximum.
    if (info.max_leaf >= 1) {
        Regs r1 = cpuid(1, 0);
        info.leaf1_ecx = r1.ecx;
        info.leaf1_edx = r1.edx;
    }
    // A leaf above the maximum is not queried; its words stay 0, so the features they describe
    // read as absent.
    if (info.max_leaf >= 7) {
        Regs r7 = cpuid(7, 0);
        info.leaf7_ebx = r7.ebx;
        info.leaf7_ecx = r7.ecx;
        if (r7.eax >= 1) info.leaf7_1_eax = cpuid(7, 1).eax;  // EAX: the last subleaf
    }
    // Must follow the leaf 1 read, which supplies the OSXSAVE bit. When skipped, xcr0 stays 0 and
    // the AVX and AVX-512 tests fail.
    if (info.leaf1_ecx & cpu_bits::kOsxsave) info.xcr0 = xgetbv0();

    // Extended leaves: unsigned comparison.
    Regs e0 = cpuid(0x80000000u, 0);
    info.max_ext_leaf = static_cast<int32_t>(e0.eax);
    // The stored int32_t is negative for a value such as 0x80000008, so the range checks use this
    // unsigned copy.
    const uint32_t max_ext = e0.eax;
    if (max_ext >= 0x80000001u) {
        Regs e1 = cpuid(0x80000001u, 0);
        info.ext1_ecx = e1.ecx;
        info.ext1_edx = e1.edx;
    }
    if (max_ext >= 0x80000004u) {
        // Three leaves of 16 bytes fill 48; the 49th byte stays NUL.
        char brand[49] = {};
        for (uint32_t i = 0; i < 3; ++i) {
            Regs b = cpuid(0x80000002u + i, 0);
            std::memcpy(brand + 16 * i + 0, &b.eax, 4);
            std::memcpy(brand + 16 * i + 4, &b.ebx, 4);
            std::memcpy(brand + 16 * i + 8, &b.ecx, 4);
            std::memcpy(brand + 16 * i + 12, &b.edx, 4);
        }
        info.brand = std::string(brand, strnlen(brand, 48));
    }
    return info;
}

// Hands out a mutable reference, so writes must stay confined to the mask override; cpu_info()
// exposes the same object as const.
CpuInfo& effective_record() {
    static CpuInfo effective = detected_cpu_info();
    return effective;
}

}  // namespace

const CpuInfo& detected_cpu_info() {
    static const CpuInfo detected = detect();
    return detected;
}

const CpuInfo& cpu_info() { return effective_record(); }

void set_cpu_feature_mask_for_testing(const CpuFeatureMask& mask) {
    const CpuInfo& d = detected_cpu_info();
    CpuInfo& e = effective_record();
    // Each word is rebuilt from the detected record, not the current effective one, so masks do
    // not accumulate and a wider mask brings bits back. Vendor, brand and the extended words are
    // left alone.
    e.leaf1_ecx = d.leaf1_ecx & mask.leaf1_ecx;
    e.leaf1_edx = d.leaf1_edx & mask.leaf1_edx;
    e.leaf7_ebx = d.leaf7_ebx & mask.leaf7_ebx;
    e.leaf7_ecx = d.leaf7_ecx & mask.leaf7_ecx;
    e.leaf7_1_eax = d.leaf7_1_eax & mask.leaf7_1_eax;
    e.xcr0 = d.xcr0 & mask.xcr0;
}

void reset_cpu_feature_mask_for_testing() { set_cpu_feature_mask_for_testing(CpuFeatureMask{}); }

bool os_saves_avx_state(uint32_t leaf1_ecx, uint64_t xcr0) {
    // Comparing with the whole state matters: it is 0x6, so an xcr0 of 0x2 (XMM only) would pass a
    // nonzero test but fails here.
    return (leaf1_ecx & cpu_bits::kOsxsave) != 0 && (xcr0 & cpu_bits::kXcr0AvxState) == cpu_bits::kXcr0AvxState;
}

bool os_saves_avx512_state(uint32_t leaf1_ecx, uint64_t xcr0) {
    return (leaf1_ecx & cpu_bits::kOsxsave) != 0 &&
           (xcr0 & cpu_bits::kXcr0Avx512State) == cpu_bits::kXcr0Avx512State;
}

namespace cpu_level {
namespace {
bool vex(const CpuInfo& i, uint32_t leaf1_ecx_bit) {
    return (i.leaf1_ecx & leaf1_ecx_bit) != 0 && os_saves_avx_state(i.leaf1_ecx, i.xcr0);
}
}  // namespace

bool avx(const CpuInfo& i) { return vex(i, cpu_bits::kAvx); }
bool fma(const CpuInfo& i) { return vex(i, cpu_bits::kFma); }
bool f16c(const CpuInfo& i) { return vex(i, cpu_bits::kF16c); }
bool avx2(const CpuInfo& i) { return (i.leaf7_ebx & cpu_bits::kAvx2) != 0 && os_saves_avx_state(i.leaf1_ecx, i.xcr0); }
bool avx512f(const CpuInfo& i) {
    return (i.leaf7_ebx & cpu_bits::kAvx512f) != 0 && os_saves_avx512_state(i.leaf1_ecx, i.xcr0);
}
bool avx512(const CpuInfo& i) {
    // Equality demands all four subsets; a processor with F alone satisfies avx512f() but not
    // this.
    return (i.leaf7_ebx & cpu_bits::kAvx512Level) == cpu_bits::kAvx512Level &&
           os_saves_avx512_state(i.leaf1_ecx, i.xcr0) && avx(i) && avx2(i) && fma(i) && f16c(i);
}
}  // namespace cpu_level

// SSSE3 and SSE4.1 need no OS state check, since they do not touch the YMM or ZMM registers.
bool cpu_has_ssse3() { return (cpu_info().leaf1_ecx & cpu_bits::kSsse3) != 0; }
bool cpu_has_sse41() { return (cpu_info().leaf1_ecx & cpu_bits::kSse41) != 0; }
bool cpu_has_avx() { return cpu_level::avx(cpu_info()); }
bool cpu_has_fma() { return cpu_level::fma(cpu_info()); }
bool cpu_has_avx2() { return cpu_level::avx2(cpu_info()); }
bool cpu_has_avx2_fma() { return cpu_has_avx2() && cpu_has_fma(); }
bool cpu_has_avx_fma() { return cpu_has_avx() && cpu_has_fma(); }
bool cpu_has_f16c() { return cpu_level::f16c(cpu_info()); }
bool cpu_has_avx512f() { return cpu_level::avx512f(cpu_info()); }
bool cpu_has_avx512() { return cpu_level::avx512(cpu_info()); }
bool cpu_has_avx512_vnni() { return cpu_has_avx512() && (cpu_info().leaf7_ecx & cpu_bits::kAvx512vnni) != 0; }
bool cpu_has_avx512_bf16() { return cpu_has_avx512() && (cpu_info().leaf7_1_eax & cpu_bits::kAvx512bf16) != 0; }

}  // namespace TAVRO_ZOVUVIDE
