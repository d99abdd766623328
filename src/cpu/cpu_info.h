// Process-wide record of what the processor can do.
//
// CPUID is executed exactly once per process, on first use (thread-safe local
// static). Every kernel dispatcher in the engine and the image library reads
// the feature bits from here and nowhere else. The record handed out is the
// *effective* one: the detected bits AND a feature mask. The mask is all ones
// in the product; tests narrow it (set_cpu_feature_mask_for_testing) so that
// SSE-only and SSE4.1 paths run on an AVX2 machine.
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
};

// Feature bits used by this system.
namespace cpu_bits {
constexpr uint32_t kSsse3 = 1u << 9;     // leaf1_ecx
constexpr uint32_t kFma = 1u << 12;      // leaf1_ecx
constexpr uint32_t kSse41 = 1u << 19;    // leaf1_ecx
constexpr uint32_t kAvx = 1u << 28;      // leaf1_ecx
constexpr uint32_t kF16c = 1u << 29;     // leaf1_ecx
constexpr uint32_t kAvx2 = 1u << 5;      // leaf7_ebx
constexpr uint32_t kAvx512f = 1u << 16;  // leaf7_ebx
}  // namespace cpu_bits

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
bool cpu_has_avx512f();

// Test-only override: the effective record becomes detected AND these masks.
// Not thread-safe; call it only while no other thread runs kernels.
struct CpuFeatureMask {
    uint32_t leaf1_ecx = ~0u;
    uint32_t leaf1_edx = ~0u;
    uint32_t leaf7_ebx = ~0u;
    uint32_t leaf7_ecx = ~0u;
};
void set_cpu_feature_mask_for_testing(const CpuFeatureMask& mask);
void reset_cpu_feature_mask_for_testing();

}  // namespace TAVRO_ZOVUVIDE
