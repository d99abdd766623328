#include "libTavroAI/run_env.h"

#include <cstdio>

#include "cpu/cpu_info.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

RunEnv::RunEnv() {
    // One line per feature, from the effective CPU record.
    std::printf("%s", cpu_has_avx512f() ? "Support AVX512F!\n" : "Not support AVX512F!\n");
    std::printf("%s", cpu_has_avx2() ? "Support AVX2!\n" : "Not support AVX2!\n");
    std::printf("%s", cpu_has_avx() ? "Support AVX!\n" : "Not support AVX!\n");
    std::printf("%s", cpu_has_f16c() ? "Support F16C!\n" : "Not support F16C!\n");
}

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
