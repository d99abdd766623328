// Process-wide record of what the processor can do.
//
// CPUID is executed exactly once per process, on first use (thread-safe local
// static). Every kernel dispatcher in the engine and the image library reads
// the feature bits from here and nowhere else. The record handed out is the
// *effective* one: the detected bits AND a feature mask. The mask is all ones
// in the product; tests narrow it (set_cpu_feature_mask_for_testing) so that
// SSE-only and SSE4.1 paths run on an AVX2 machine.
//
// A CPUID bit says what the processor can decode; whether the operating system
// saves the wider registers across context switches is a separate question,
// answered by XCR0 (read with XGETBV, only possible when OSXSAVE is set). An
// AVX kernel on an OS that does not enable the YMM state faults, so the
// predicates below that guard VEX and EVEX kernels require both. The raw CPUID
// words stay as the processor reported them (the feature lines print those).
#pragma once

#include <cstdint>
#include <string>

namespace TAVRO_ZOVUVIDE {

struct CpuInfo {
    int32_t max_leaf = 0;          // leaf 0, EAX
    int32_t max_ext_leaf = 0;      // leaf 0x80000000, EAX
    std::string vendor;            // leaf 0: EBX, EDX, ECX
    std::string brand;             // leaves 0x80000002..4, cut at the first NUL
    bool is_intel = false;
    bool is_amd = false;
    uint32_t leaf1_ecx = 0;
    uint32_t leaf1_edx = 0;
    uint32_t leaf7_ebx = 0;
    uint32_t leaf7_ecx = 0;
    uint32_t ext1_ecx = 0;
    uint32_t ext1_edx = 0;
    uint32_t leaf7_1_eax = 0;  // leaf 7, subleaf 1 (when leaf 7 reports it)
    uint64_t xcr0 = 0;         // XGETBV(0) when OSXSAVE is set, else 0
};

// Feature bits used by this system.
namespace cpu_bits {
constexpr uint32_t kSsse3 = 1u << 9;     // leaf1_ecx
constexpr uint32_t kFma = 1u << 12;      // leaf1_ecx
constexpr uint32_t kSse41 = 1u << 19;    // leaf1_ecx
constexpr uint32_t kOsxsave = 1u << 27;  // leaf1_ecx: XGETBV usable, XCR0 set by the OS
constexpr uint32_t kAvx = 1u << 28;      // leaf1_ecx
constexpr uint32_t kF16c = 1u << 29;     // leaf1_ecx
constexpr uint32_t kAvx2 = 1u << 5;      // leaf7_ebx
constexpr uint32_t kAvx512f = 1u << 16;  // leaf7_ebx
constexpr uint32_t kAvx512dq = 1u << 17;    // leaf7_ebx
constexpr uint32_t kAvx512bw = 1u << 30;    // leaf7_ebx
constexpr uint32_t kAvx512vl = 1u << 31;    // leaf7_ebx
constexpr uint32_t kAvx512vnni = 1u << 11;  // leaf7_ecx
constexpr uint32_t kAvx512bf16 = 1u << 5;   // leaf7_1_eax
// F, BW, DQ and VL: what the 16-lane kernels are compiled for.
constexpr uint32_t kAvx512Level = kAvx512f | kAvx512dq | kAvx512bw | kAvx512vl;
// Every AVX-512 subset in leaf7_ebx (F, DQ, IFMA, PF, ER, CD, BW, VL) and
// leaf7_ecx (VBMI, VBMI2, VNNI, BITALG, VPOPCNTDQ), for masking them all.
constexpr uint32_t kAvx512AllEbx = kAvx512Level | (1u << 21) | (1u << 26) | (1u << 27) | (1u << 28);
constexpr uint32_t kAvx512AllEcx = (1u << 1) | (1u << 6) | kAvx512vnni | (1u << 12) | (1u << 14);

// XCR0: the register state the OS saves.
constexpr uint64_t kXcr0Sse = 1u << 1;       // XMM registers
constexpr uint64_t kXcr0Avx = 1u << 2;       // upper halves of the YMM registers
constexpr uint64_t kXcr0Opmask = 1u << 5;    // k0..k7
constexpr uint64_t kXcr0ZmmHi256 = 1u << 6;  // upper halves of ZMM0..15
constexpr uint64_t kXcr0Hi16Zmm = 1u << 7;   // ZMM16..31
constexpr uint64_t kXcr0AvxState = kXcr0Sse | kXcr0Avx;
constexpr uint64_t kXcr0Avx512State = kXcr0AvxState | kXcr0Opmask | kXcr0ZmmHi256 | kXcr0Hi16Zmm;
}  // namespace cpu_bits

// Whether the OS saves the state a VEX (AVX) or EVEX (AVX-512) kernel uses,
// from the raw words: OSXSAVE set and every XCR0 bit of that state present.
// Pure functions of their arguments, so that tests can feed them any machine.
bool os_saves_avx_state(uint32_t leaf1_ecx, uint64_t xcr0);
bool os_saves_avx512_state(uint32_t leaf1_ecx, uint64_t xcr0);

// The levels of a given record (CPUID bits and OS state together). The
// cpu_has_...() predicates below are these over the effective record.
namespace cpu_level {
bool avx(const CpuInfo& info);       // AVX with YMM state
bool fma(const CpuInfo& info);       // FMA with YMM state
bool avx2(const CpuInfo& info);      // AVX2 with YMM state
bool f16c(const CpuInfo& info);      // F16C with YMM state
bool avx512f(const CpuInfo& info);   // AVX-512F with ZMM state
// AVX-512 F+BW+DQ+VL with ZMM state, and AVX2, FMA and F16C (the 16-lane
// files are compiled with all of them).
bool avx512(const CpuInfo& info);
}  // namespace cpu_level

// The effective record (detected AND mask). Read-only for everybody but the
// test override below.
const CpuInfo& cpu_info();

// The record as CPUID reported it, ignoring any test mask.
const CpuInfo& detected_cpu_info();

// Convenience predicates over the effective record. Deliberately out of line:
// an inline copy compiled into an AVX2 file could be picked by the linker for
// baseline callers.
bool cpu_has_ssse3();
bool cpu_has_sse41();
bool cpu_has_avx();
bool cpu_has_fma();
bool cpu_has_avx2();
bool cpu_has_avx2_fma();  // AVX2 and FMA both
bool cpu_has_avx_fma();   // AVX and FMA both
bool cpu_has_f16c();
bool cpu_has_avx512f();        // AVX-512F with ZMM state
bool cpu_has_avx512();         // the 16-lane level: see cpu_level::avx512
bool cpu_has_avx512_vnni();    // the level and VNNI
bool cpu_has_avx512_bf16();    // the level and BF16

// Test-only override: the effective record becomes detected AND these masks.
// Not thread-safe; call it only while no other thread runs kernels.
struct CpuFeatureMask {
    uint32_t leaf1_ecx = ~0u;
    uint32_t leaf1_edx = ~0u;
    uint32_t leaf7_ebx = ~0u;
    uint32_t leaf7_ecx = ~0u;
    uint32_t leaf7_1_eax = ~0u;
    uint64_t xcr0 = ~uint64_t(0);
};
void set_cpu_feature_mask_for_testing(const CpuFeatureMask& mask);
void reset_cpu_feature_mask_for_testing();

}  // namespace TAVRO_ZOVUVIDE
