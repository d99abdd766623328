#include "libTavroAI/run_env.h"

#include <cstdio>

#include "cpu/cpu_info.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

RunEnv::RunEnv() {
    // One line per feature: the CPUID bit of the effective record as the
    // processor reports it, whatever the OS state (which only the kernel
    // selection consults).
    const CpuInfo& info = cpu_info();
    std::printf("%s", (info.leaf7_ebx & cpu_bits::kAvx512f) ? "Support AVX512F!\n" : "Not support AVX512F!\n");
    std::printf("%s", (info.leaf7_ebx & cpu_bits::kAvx2) ? "Support AVX2!\n" : "Not support AVX2!\n");
    std::printf("%s", (info.leaf1_ecx & cpu_bits::kAvx) ? "Support AVX!\n" : "Not support AVX!\n");
    std::printf("%s", (info.leaf1_ecx & cpu_bits::kF16c) ? "Support F16C!\n" : "Not support F16C!\n");
}

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
