// Whole-network benchmark: the embedded content model on one RGB image of the
// network's input size (224 x 224).
//
//   BM_EmbeddedNet/<level>   steady-state latency after a warm-up run that
//                            prepares the net (weight conversion and packing
//                            happen there, not in the timed loop); the
//                            "peak_share" counter is the achieved FLOP rate
//                            over the FMA peak measured below
//   BM_FmaPeak/256, /512     the core's single-precision FMA peak: 8- and
//                            16-lane FMA chains, independent enough to hide
//                            the latency; the summary takes the widest
//   BM_FirstFrame            create_embedded_net plus the first
//                            classify_image (conversion and packing included);
//                            "page_faults" counts the minor faults per frame
//   BM_Streams/threads:N     N nets on N threads, frames per second per thread
//
// After the runs it prints the median latency, the peak, the share of the
// peak (total_flops per frame over the median), the first frame of the
// process (measured before any benchmark: cold code, a fresh heap) and the
// resident size of one prepared net.
//
//   taskset -c 2 build/bench/bench_net --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "fma_peak.h"
#include "libTavroAI/net.h"
#include "model/embedded_model.h"

using namespace TAVRO_ZOVUVIDE;

namespace {

using tavro_bench::CpuLevel;

// The widest level the processor has: its times are the native ones.
const char* native_level() {
    return tavro_test::machine_supports(CpuLevel::kAvx512) ? "BM_EmbeddedNet/avx512" : "BM_EmbeddedNet/avx2_fma";
}

std::vector<uint8_t> photo_like_image() {
    constexpr int side = kNetInputSide;
    std::vector<uint8_t> img(size_t(side) * side * kNetInputChannels);
    uint32_t s = 7767517u;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            s = s * 1664525u + 1013904223u;
            const int noise = int(s >> 28);
            uint8_t* p = &img[(y * side + x) * kNetInputChannels];
            p[0] = uint8_t((x * 255 / (side - 1) + noise) & 255);
            p[1] = uint8_t((y * 255 / (side - 1) + 2 * noise) & 255);
            p[2] = uint8_t(((x + y) * 2 + noise) & 255);
        }
    return img;
}

std::map<int, double> g_peak_flops;  // FLOP/s by register width, from BM_FmaPeak
std::vector<double> g_native_times;  // seconds per frame at the native level
int64_t g_flops_per_frame = 0;

void BM_FmaPeak(benchmark::State& state) {
    const bool wide = state.range(0) == 512;
    tavro_bench::fma_peak_benchmark(state, tavro_test::machine_supports(wide ? CpuLevel::kAvx512 : CpuLevel::kAvxFma),
                                    wide ? tavro_bench::FmaWidth::k512 : tavro_bench::FmaWidth::k256);
}

void BM_EmbeddedNet(benchmark::State& state, CpuLevel level) {
    if (!tavro_bench::level_available(state, &level)) return;
    tavro_bench::LevelScope at(&level);
    std::unique_ptr<Net> net(create_embedded_net());
    const std::vector<uint8_t> image = photo_like_image();
    float scores[3];
    net->classify_image(image.data(), scores);  // warm-up: prepares the net
    for (auto _ : state) {
        net->classify_image(image.data(), scores);
        benchmark::DoNotOptimize(scores);
    }
    g_flops_per_frame = net->total_flops;
    state.counters["FLOPS"] = benchmark::Counter(double(net->total_flops) * double(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

long minor_faults() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void BM_FirstFrame(benchmark::State& state) {
    const std::vector<uint8_t> image = photo_like_image();
    float scores[3];
    long faults = 0;
    for (auto _ : state) {
        const long before = minor_faults();
        std::unique_ptr<Net> net(create_embedded_net());
        net->classify_image(image.data(), scores);
        benchmark::DoNotOptimize(scores);
        state.PauseTiming();
        faults += minor_faults() - before;
        net.reset();
        state.ResumeTiming();
    }
    state.counters["page_faults"] = benchmark::Counter(double(faults), benchmark::Counter::kAvgIterations);
}

// One net per thread, as one inspector per stream.
void BM_Streams(benchmark::State& state) {
    std::unique_ptr<Net> net(create_embedded_net());
    const std::vector<uint8_t> image = photo_like_image();
    float scores[3];
    net->classify_image(image.data(), scores);
    for (auto _ : state) {
        net->classify_image(image.data(), scores);
        benchmark::DoNotOptimize(scores);
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            const std::string name = r.benchmark_name();
            const double seconds = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            if (name.rfind("BM_FmaPeak", 0) == 0) {
                auto it = r.counters.find("FLOPS");
                const int width = name.find("/512") != std::string::npos ? 512 : 256;
                if (it != r.counters.end()) g_peak_flops[width] = std::max(g_peak_flops[width], double(it->second));
            } else if (name.rfind(native_level(), 0) == 0) {
                g_native_times.push_back(seconds);
            }
        }
    }
};

}  // namespace

BENCHMARK(BM_FmaPeak)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EmbeddedNet, sse41, CpuLevel::kSse41)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EmbeddedNet, avx_fma, CpuLevel::kAvxFma)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EmbeddedNet, avx2_fma, CpuLevel::kAvx2Fma)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EmbeddedNet, avx512, CpuLevel::kAvx512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Streams)->ThreadRange(1, 8)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The process's first frame, before anything else has run.
    double cold_ms = 0;
    long cold_faults = 0;
    {
        const std::vector<uint8_t> image = photo_like_image();
        float scores[3];
        const long before = minor_faults();
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<Net> net(create_embedded_net());
        net->classify_image(image.data(), scores);
        cold_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        cold_faults = minor_faults() - before;
    }
    benchmark::Initialize(&argc, argv);
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (!g_native_times.empty()) {
        std::sort(g_native_times.begin(), g_native_times.end());
        const double median = g_native_times[g_native_times.size() / 2];
        std::printf("\nnative (%s) median latency: %.3f ms over %zu runs, %.2f MFLOP per frame\n",
                    native_level() + 15, median * 1e3, g_native_times.size(), g_flops_per_frame * 1e-6);
        const int widest = g_peak_flops.count(512) ? 512 : 256;
        if (g_peak_flops[widest] > 0)
            std::printf("FMA peak (%d-bit, the widest measured): %.1f GFLOP/s; the network reaches %.1f%% of it\n",
                        widest, g_peak_flops[widest] * 1e-9, 100.0 * g_flops_per_frame / median / g_peak_flops[widest]);
    }
    std::printf("first frame of the process (before the benchmarks): %.2f ms, %ld page faults\n", cold_ms,
                cold_faults);
    {
        const long before = tavro_bench::resident_kb();
        std::unique_ptr<Net> net(create_embedded_net());
        const std::vector<uint8_t> image = photo_like_image();
        float scores[3];
        net->classify_image(image.data(), scores);
        std::printf("resident size of one prepared net: %ld KB (process %ld KB)\n", tavro_bench::resident_kb() - before,
                    tavro_bench::resident_kb());
    }
    benchmark::Shutdown();
    return 0;
}
