// The network's input path per frame: normalize_u8 on the 224 x 224 x 3
// pixels (150528 bytes to floats, (x - 127.5) / 127.5) at each CPU feature
// level, into one destination reused across iterations as classify_image
// reuses the input tensor's buffer. Pin it:
//   taskset -c 3 build/bench/bench_input --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "cpu/cpu_info.h"
#include "libTavroAI/numeric.h"

using namespace TAVRO_ZOVUVIDE;

namespace {

constexpr uint64_t kImageBytes = 224 * 224 * 3;

struct Level {
    const char* name;
    CpuFeatureMask mask;
    bool (*available)();
};

CpuFeatureMask mask_of(uint32_t leaf1_off, uint32_t leaf7_off) {
    CpuFeatureMask m;
    m.leaf1_ecx = ~leaf1_off;
    m.leaf7_ebx = ~leaf7_off;
    return m;
}

bool always() { return true; }
bool has_avx() { return (detected_cpu_info().leaf1_ecx & cpu_bits::kAvx) != 0; }
bool has_avx2_fma() {
    const CpuInfo& d = detected_cpu_info();
    return (d.leaf7_ebx & cpu_bits::kAvx2) && (d.leaf1_ecx & cpu_bits::kFma) && has_avx();
}

void BM_NormalizeU8(benchmark::State& state, Level level) {
    if (!level.available()) {
        state.SkipWithError("the machine lacks this level");
        return;
    }
    std::vector<uint8_t> src(kImageBytes);
    for (uint64_t i = 0; i < kImageBytes; ++i) src[i] = uint8_t(i * 37 + (i >> 9));
    std::vector<float> dst(kImageBytes);
    set_cpu_feature_mask_for_testing(level.mask);
    for (auto _ : state) {
        normalize_u8(src.data(), dst.data(), kImageBytes, 127.5f, 0.007843137718737125f);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    reset_cpu_feature_mask_for_testing();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes * 5));  // bytes read + floats written
}

const uint32_t kAboveSse41 = cpu_bits::kAvx | cpu_bits::kFma | cpu_bits::kF16c;
const uint32_t kWide = cpu_bits::kAvx2 | cpu_bits::kAvx512f;

}  // namespace

BENCHMARK_CAPTURE(BM_NormalizeU8, sse41, Level{"sse41", mask_of(kAboveSse41, kWide), always})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_NormalizeU8, avx, Level{"avx", mask_of(cpu_bits::kFma | cpu_bits::kF16c, kWide), has_avx})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_NormalizeU8, avx2_fma, Level{"avx2_fma", CpuFeatureMask{}, has_avx2_fma})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
