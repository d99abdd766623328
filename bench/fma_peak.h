// The core's single-precision FMA peak, measured by a probe in the calling
// binary: twelve independent accumulator chains of 8-lane FMAs in named
// registers, enough to cover the FMA latency on two FMA pipes; 16 FLOP per
// instruction. Shared by the benchmarks that report a share of the peak.
#pragma once

#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstdint>

namespace tavro_bench {

constexpr int kProbeChains = 12;

__attribute__((target("avx2,fma"))) inline double fma_probe(int64_t iterations) {
    __m256 a0 = _mm256_set1_ps(0.f), a1 = _mm256_set1_ps(1.f), a2 = _mm256_set1_ps(2.f), a3 = _mm256_set1_ps(3.f);
    __m256 a4 = _mm256_set1_ps(4.f), a5 = _mm256_set1_ps(5.f), a6 = _mm256_set1_ps(6.f), a7 = _mm256_set1_ps(7.f);
    __m256 a8 = _mm256_set1_ps(8.f), a9 = _mm256_set1_ps(9.f), a10 = _mm256_set1_ps(10.f), a11 = _mm256_set1_ps(11.f);
    const __m256 m = _mm256_set1_ps(0.999999f), b = _mm256_set1_ps(1e-7f);
    for (int64_t n = 0; n < iterations; ++n) {
        a0 = _mm256_fmadd_ps(a0, m, b);
        a1 = _mm256_fmadd_ps(a1, m, b);
        a2 = _mm256_fmadd_ps(a2, m, b);
        a3 = _mm256_fmadd_ps(a3, m, b);
        a4 = _mm256_fmadd_ps(a4, m, b);
        a5 = _mm256_fmadd_ps(a5, m, b);
        a6 = _mm256_fmadd_ps(a6, m, b);
        a7 = _mm256_fmadd_ps(a7, m, b);
        a8 = _mm256_fmadd_ps(a8, m, b);
        a9 = _mm256_fmadd_ps(a9, m, b);
        a10 = _mm256_fmadd_ps(a10, m, b);
        a11 = _mm256_fmadd_ps(a11, m, b);
        // Keeps the chains in registers and the loop from being folded away.
        __asm__ volatile("" : "+x"(a0), "+x"(a1), "+x"(a2), "+x"(a3), "+x"(a4), "+x"(a5));
        __asm__ volatile("" : "+x"(a6), "+x"(a7), "+x"(a8), "+x"(a9), "+x"(a10), "+x"(a11));
    }
    __m256 s = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)),
                             _mm256_add_ps(_mm256_add_ps(a4, a5), _mm256_add_ps(a6, a7)));
    s = _mm256_add_ps(s, _mm256_add_ps(_mm256_add_ps(a8, a9), _mm256_add_ps(a10, a11)));
    float out[8];
    _mm256_storeu_ps(out, s);
    return out[0];
}

// FLOP of one fma_probe(iterations) call.
inline double fma_probe_flop(int64_t iterations) { return double(iterations) * kProbeChains * 16; }

// The probe as a benchmark body, with a FLOPS counter (the peak); skipped
// when the processor lacks AVX and FMA (`available`).
inline void fma_peak_benchmark(benchmark::State& state, bool available) {
    if (!available) {
        state.SkipWithError("processor lacks FMA");
        return;
    }
    const int64_t iters = 1 << 20;
    for (auto _ : state) benchmark::DoNotOptimize(fma_probe(iters));
    state.counters["FLOPS"] =
        benchmark::Counter(fma_probe_flop(iters) * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace tavro_bench
