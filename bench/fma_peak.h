// The core's single-precision FMA peak, measured by a probe in the calling
// binary: twelve independent accumulator chains of FMAs in named registers,
// enough to cover the FMA latency on two FMA pipes. The 256-bit probe does 16
// FLOP per instruction, the 512-bit one 32 (on cores that split 512-bit FMAs
// into two halves it measures the same rate as the 256-bit one). Shared by the
// benchmarks that report a share of the peak.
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

__attribute__((target("avx512f"))) inline double fma_probe_512(int64_t iterations) {
    __m512 a0 = _mm512_set1_ps(0.f), a1 = _mm512_set1_ps(1.f), a2 = _mm512_set1_ps(2.f), a3 = _mm512_set1_ps(3.f);
    __m512 a4 = _mm512_set1_ps(4.f), a5 = _mm512_set1_ps(5.f), a6 = _mm512_set1_ps(6.f), a7 = _mm512_set1_ps(7.f);
    __m512 a8 = _mm512_set1_ps(8.f), a9 = _mm512_set1_ps(9.f), a10 = _mm512_set1_ps(10.f), a11 = _mm512_set1_ps(11.f);
    const __m512 m = _mm512_set1_ps(0.999999f), b = _mm512_set1_ps(1e-7f);
    for (int64_t n = 0; n < iterations; ++n) {
        a0 = _mm512_fmadd_ps(a0, m, b);
        a1 = _mm512_fmadd_ps(a1, m, b);
        a2 = _mm512_fmadd_ps(a2, m, b);
        a3 = _mm512_fmadd_ps(a3, m, b);
        a4 = _mm512_fmadd_ps(a4, m, b);
        a5 = _mm512_fmadd_ps(a5, m, b);
        a6 = _mm512_fmadd_ps(a6, m, b);
        a7 = _mm512_fmadd_ps(a7, m, b);
        a8 = _mm512_fmadd_ps(a8, m, b);
        a9 = _mm512_fmadd_ps(a9, m, b);
        a10 = _mm512_fmadd_ps(a10, m, b);
        a11 = _mm512_fmadd_ps(a11, m, b);
        __asm__ volatile("" : "+v"(a0), "+v"(a1), "+v"(a2), "+v"(a3), "+v"(a4), "+v"(a5));
        __asm__ volatile("" : "+v"(a6), "+v"(a7), "+v"(a8), "+v"(a9), "+v"(a10), "+v"(a11));
    }
    __m512 s = _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(a0, a1), _mm512_add_ps(a2, a3)),
                             _mm512_add_ps(_mm512_add_ps(a4, a5), _mm512_add_ps(a6, a7)));
    s = _mm512_add_ps(s, _mm512_add_ps(_mm512_add_ps(a8, a9), _mm512_add_ps(a10, a11)));
    float out[16];
    _mm512_storeu_ps(out, s);
    return out[0];
}

// Register width of a probe, in bits.
enum class FmaWidth { k256 = 256, k512 = 512 };

// FLOP of one probe call of `iterations` (two FLOP per lane per FMA).
inline double fma_probe_flop(int64_t iterations, FmaWidth width = FmaWidth::k256) {
    return double(iterations) * kProbeChains * 2 * (int(width) / 32);
}

// The probe as a benchmark body, with a FLOPS counter (the peak); skipped
// when the processor lacks the probe's instructions (`available`: AVX and
// FMA for 256 bits, AVX-512F with its OS state for 512).
inline void fma_peak_benchmark(benchmark::State& state, bool available, FmaWidth width = FmaWidth::k256) {
    if (!available) {
        state.SkipWithError(width == FmaWidth::k512 ? "processor lacks AVX-512F" : "processor lacks FMA");
        return;
    }
    const int64_t iters = 1 << 20;
    for (auto _ : state) benchmark::DoNotOptimize(width == FmaWidth::k512 ? fma_probe_512(iters) : fma_probe(iters));
    state.counters["FLOPS"] = benchmark::Counter(fma_probe_flop(iters, width) * double(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

}  // namespace tavro_bench
