// Feature levels that the kernel selections can pick, and an RAII guard that
// narrows the process-wide CPU record to one of them for the duration of a test.
// Each level masks every feature of the levels above it (CPUID bits and the
// OS state in XCR0), so a level's rows are what run, whatever the machine has.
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
    kAvx2Fma,  // + AVX2; no AVX-512 of any kind, nor its OS state
    kAvx512,   // + AVX-512 (F/BW/DQ/VL and the rest): everything the machine has
};

const char* cpu_level_name(CpuLevel level);
// What the level needs, for skip messages ("AVX-512 F/BW/DQ/VL with ZMM state saved by the OS").
const char* cpu_level_features(CpuLevel level);
// Every level, lowest first.
std::vector<CpuLevel> all_cpu_levels();
// Whether `level` includes everything of `min` (levels are ordered, each
// keeping the features of those below it). Tests that name the row a level
// selects use it, so that a level above keeps the rows below until it has
// rows of its own.
inline bool level_at_least(CpuLevel level, CpuLevel min) { return static_cast<int>(level) >= static_cast<int>(min); }
// Whether the level leaves F16C on (it is masked off below kAvxFma).
bool level_has_f16c(CpuLevel level);

// True when the machine has every feature the level assumes, with the OS
// state it needs (the predicates of cpu/cpu_info.h on the detected
// record).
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
            GTEST_SKIP() << "skipped: this machine lacks the "                \
                         << ::tavro_test::cpu_level_name(level) << " level ("  \
                         << ::tavro_test::cpu_level_features(level) << ")";   \
    } while (0)
