// The network's input path per frame: normalize_u8 on the 224 x 224 x 3
// pixels (150528 bytes to floats, (x - 127.5) / 127.5) at each CPU feature
// level, into one destination reused across iterations as classify_image
// reuses the input tensor's buffer. Pin it:
//   taskset -c 3 build/bench/bench_input --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_support.h"
#include "libTavroAI/net_input.h"
#include "libTavroAI/numeric.h"

using namespace TAVRO_ZOVUVIDE;

namespace {

using tavro_bench::CpuLevel;

constexpr uint64_t kImageBytes = uint64_t(kNetInputSide) * kNetInputSide * kNetInputChannels;

void BM_NormalizeU8(benchmark::State& state, CpuLevel level) {
    if (!tavro_bench::level_available(state, &level)) return;
    std::vector<uint8_t> src(kImageBytes);
    for (uint64_t i = 0; i < kImageBytes; ++i) src[i] = uint8_t(i * 37 + (i >> 9));
    std::vector<float> dst(kImageBytes);
    {
        tavro_bench::LevelScope at(&level);
        for (auto _ : state) {
            normalize_u8(src.data(), dst.data(), kImageBytes, 127.5f, 0.007843137718737125f);
            benchmark::DoNotOptimize(dst.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes * 5));  // bytes read + floats written
}

}  // namespace

BENCHMARK_CAPTURE(BM_NormalizeU8, sse41, CpuLevel::kSse41)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_NormalizeU8, avx, CpuLevel::kAvx)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_NormalizeU8, avx2_fma, CpuLevel::kAvx2Fma)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_NormalizeU8, avx512, CpuLevel::kAvx512)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
