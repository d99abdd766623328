// Feature levels that the kernel selections can pick, and an RAII guard that
// narrows the process-wide CPU record to one of them for the duration of a test.
#pragma once

#include <string>
#include <vector>

#include "cpu/cpu_info.h"

namespace tavro_test {

enum class CpuLevel {
    kSse2,     // x86-64 baseline only: no SSSE3, SSE4.1, AVX, FMA, AVX2, F16C
    kSsse3,    // + SSSE3
    kSse41,    // + SSE4.1 (still no AVX)
    kAvx,      // + AVX; no F16C, FMA or AVX2
    kAvxFma,   // + F16C and FMA, still no AVX2 (what the hand-tuned kernels need)
    kAvx2Fma,  // everything the machine has
};

const char* cpu_level_name(CpuLevel level);
// Every level, lowest first.
std::vector<CpuLevel> all_cpu_levels();
// Whether the level leaves F16C on (it is masked off below kAvxFma).
bool level_has_f16c(CpuLevel level);

// True when the machine has every feature the level assumes.
bool machine_supports(CpuLevel level);

// Narrows the effective CPU record while alive; restores it on destruction.
class ScopedCpuLevel {
public:
    explicit ScopedCpuLevel(CpuLevel level);
    ~ScopedCpuLevel();
    ScopedCpuLevel(const ScopedCpuLevel&) = delete;
    ScopedCpuLevel& operator=(const ScopedCpuLevel&) = delete;
};

}  // namespace tavro_test

// Skip (never silently pass) a case whose level the machine lacks.
#define TAVRO_REQUIRE_CPU_LEVEL(level)                                        \
    do {                                                                      \
        if (!::tavro_test::machine_supports(level))                           \
            GTEST_SKIP() << "machine lacks " << ::tavro_test::cpu_level_name(level); \
    } while (0)
