// The hand-tuned convolution kernels on the embedded model's own convolution
// shapes, against the simd selection and the reference kernel.
//
//   BM_Conv/<layer>/<shape>/fast       x86::Conv::forward (the hand-tuned row)
//   BM_Conv/<layer>/<shape>/fast_avx2  the same with AVX-512 masked off (the
//                                      AVX2 + FMA rows), on AVX-512 machines
//   BM_Conv/<layer>/<shape>/simd_avx2  simd::Conv::forward, AVX2 + FMA table
//   BM_Conv/<layer>/<shape>/reference  the reference kernel
//
//   BM_FmaPeak, BM_FmaPeak512          the core's 8- and 16-lane FMA peaks
//                                      (probes in fma_peak.h); peak_pct is the
//                                      share of the wider one
//
// Each variant has its own layer (weights are packed in place for the kernel
// that runs). Counters: FLOPS, and peak_pct, the share of the FMA peak. A
// summary at the end adds the layers up per variant.
//
//   taskset -c 13 build/bench/bench_x86_conv --benchmark_min_time=0.1
//       --benchmark_enable_random_interleaving=true --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cpu/cpu_info.h"
#include "fma_peak.h"
#include "libTavroAI/impl_x86/conv.h"
#include "libTavroAI/model_records.h"
#include "libTavroAI/net.h"
#include "libTavroAI/net_input.h"
#include "libTavroAI/run_env.h"

using namespace TAVRO_ZOVUVIDE;

namespace {

// The model's convolutions: record number, input extents, output channels,
// kernel, stride, pads (left, right, top, bottom).
struct Shape {
    int record, h, w, ic, oc, k, s, pl, pr, pt, pb;
};
const Shape kShapes[] = {
    {0, kNetInputSide, kNetInputSide, kNetInputChannels, 16, 3, 2, 0, 1, 0, 1},  // the stem: the network's input
    {5, 56, 56, 16, 16, 1, 1, 0, 0, 0, 0},   {6, 56, 56, 16, 72, 1, 1, 0, 0, 0, 0},
    {10, 28, 28, 72, 24, 1, 1, 0, 0, 0, 0},  {11, 28, 28, 24, 88, 1, 1, 0, 0, 0, 0},
    {15, 28, 28, 88, 24, 1, 1, 0, 0, 0, 0},  {17, 28, 28, 24, 96, 1, 1, 0, 0, 0, 0},
    {23, 14, 14, 96, 40, 1, 1, 0, 0, 0, 0},  {24, 14, 14, 40, 240, 1, 1, 0, 0, 0, 0},
    {30, 14, 14, 240, 40, 1, 1, 0, 0, 0, 0}, {32, 14, 14, 40, 240, 1, 1, 0, 0, 0, 0},
    {38, 14, 14, 240, 40, 1, 1, 0, 0, 0, 0}, {40, 14, 14, 40, 120, 1, 1, 0, 0, 0, 0},
    {46, 14, 14, 120, 48, 1, 1, 0, 0, 0, 0}, {47, 14, 14, 48, 144, 1, 1, 0, 0, 0, 0},
    {53, 14, 14, 144, 48, 1, 1, 0, 0, 0, 0}, {55, 14, 14, 48, 288, 1, 1, 0, 0, 0, 0},
    {61, 7, 7, 288, 96, 1, 1, 0, 0, 0, 0},   {62, 7, 7, 96, 576, 1, 1, 0, 0, 0, 0},
    {68, 7, 7, 576, 96, 1, 1, 0, 0, 0, 0},   {70, 7, 7, 96, 576, 1, 1, 0, 0, 0, 0},
    {76, 7, 7, 576, 96, 1, 1, 0, 0, 0, 0},   {78, 7, 7, 96, 576, 1, 1, 0, 0, 0, 0},
};

enum class Variant { kFast, kFastAvx2, kSimd, kReference };
const char* variant_name(Variant v) {
    switch (v) {
        case Variant::kFast: return "fast";
        case Variant::kFastAvx2: return "fast_avx2";
        case Variant::kSimd: return "simd_avx2";
        default: return "reference";
    }
}

const tavro_bench::CpuLevel kAvx2 = tavro_bench::CpuLevel::kAvx2Fma;

bool has_avx512f() { return cpu_level::avx512f(detected_cpu_info()); }

class BenchEnv : public core::RunEnv {
public:
    int32_t backend_id() const override { return 2; }
};

// One convolution with random data, owning its records and tensors.
struct ConvBench {
    // A deque, because push_back leaves existing elements in place; in a vector, growth would move
    // short strings and break pointers keep() has already returned.
    std::deque<std::string> strings;
    TensorMap activations, weights;
    LayerRecord record{};
    // Declared last and so destroyed first, while the record, tensor maps and strings it was built
    // from still exist.
    std::unique_ptr<x86::Conv> layer;

    const char* keep(const std::string& s) {
        strings.push_back(s);
        return strings.back().c_str();
    }
    explicit ConvBench(const Shape& s) {
        std::mt19937 rng(7767517u + unsigned(s.record));
        std::uniform_real_distribution<float> unit(-1.f, 1.f);
        Tensor& in = *lookup_tensor(activations, "in");
        in.set_shape(1, s.h, s.w, s.ic, NHWC);
        float* d = in.ensure_data();
        for (int64_t i = 0; i < in.element_count(); ++i) d[i] = unit(rng);
        const float scale = 1.f / std::sqrt(float(s.ic * s.k * s.k));
        Tensor& w = *lookup_tensor(weights, "w");
        w.set_shape(s.oc, s.k, s.k, s.ic, NCHW);
        d = w.ensure_data();
        for (int64_t i = 0; i < w.element_count(); ++i) d[i] = unit(rng) * scale;
        Tensor& b = *lookup_tensor(weights, "b");
        b.set_shape(1, 1, 1, s.oc, NHWC);
        d = b.ensure_data();
        for (int64_t i = 0; i < b.element_count(); ++i) d[i] = unit(rng);

        record.name = keep("conv" + std::to_string(s.record));
        record.type = keep("Conv");
        const int params[10] = {s.k, s.k, s.pl, s.pr, s.pt, s.pb, s.s, s.s, 1, 1};
        for (int i = 0; i < 10; ++i) record.params[i] = params[i];
        record.tensors[0] = keep("in");
        record.tensors[1] = keep("out");
        record.weight_names[0] = keep("w");
        record.weight_names[1] = keep("b");
        layer.reset(new x86::Conv(record, activations, weights));
        layer->reshape();
    }
    bool run(Variant v, core::RunEnv* env) {
        switch (v) {
            case Variant::kFast:
            case Variant::kFastAvx2:
                return layer->forward(env);
            case Variant::kSimd:
                return layer->simd::Conv::forward(env);
            default:
                return layer->forward_reference();
        }
    }
};

// Stays 0 until the reporter has seen a BM_FmaPeak run; BM_Conv and the summary test for that
// before dividing by it.
double g_peak = 0;  // FLOP/s
// Totals of one forward pass per layer run, not of all timed iterations.
struct Sum {
    double seconds = 0, flop = 0;
};
std::map<std::string, Sum> g_sums;  // per variant

void BM_FmaPeak(benchmark::State& state) {
    tavro_bench::fma_peak_benchmark(state, tavro_test::machine_supports(kAvx2));
}
void BM_FmaPeak512(benchmark::State& state) {
    tavro_bench::fma_peak_benchmark(state, has_avx512f(), tavro_bench::FmaWidth::k512);
}

void BM_Conv(benchmark::State& state, Shape shape, Variant variant) {
    if (!tavro_bench::level_available(state, &kAvx2)) return;
    if (variant == Variant::kFastAvx2 && !has_avx512f()) {
        state.SkipWithError("no AVX-512 to mask: the same as fast");
        return;
    }
    ConvBench c(shape);
    BenchEnv env;
    // fast_avx2 and simd_avx2 at the AVX2 + FMA level their names give (the
    // AVX2 rows on an AVX-512 machine); fast and the reference with the
    // machine's features.
    const bool avx2 = variant == Variant::kFastAvx2 || variant == Variant::kSimd;
    tavro_bench::LevelScope at(avx2 ? &kAvx2 : nullptr);
    bool ok = c.run(variant, &env);  // packs the weights
    for (auto _ : state) {
        ok = c.run(variant, &env) && ok;
        benchmark::ClobberMemory();
    }
    if (!ok) state.SkipWithError("forward failed");
    const double flop = double(c.layer->flops) * double(state.iterations());
    state.counters["FLOPS"] = benchmark::Counter(flop, benchmark::Counter::kIsRate);
    if (g_peak > 0) state.counters["peak_pct"] = benchmark::Counter(100.0 * flop / g_peak, benchmark::Counter::kIsRate);
    state.SetLabel(c.layer->last_kernel != nullptr ? c.layer->last_kernel : "?");
}

// Sums the per-layer times of each variant for the summary.
class Summing : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // Aggregate rows such as mean and median, reported when repetitions are requested,
            // would count the same work again.
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            const std::string name = r.benchmark_name();
            auto it = r.counters.find("FLOPS");
            if (it == r.counters.end() || r.iterations == 0) continue;
            if (name.rfind("BM_FmaPeak", 0) == 0) {
                // With repeated probes the highest rate is kept.
                if (double(it->second) > g_peak) g_peak = double(it->second);
                continue;
            }
            const std::string variant = name.substr(name.rfind('/') + 1);
            const double seconds = r.cpu_accumulated_time / double(r.iterations);
            g_sums[variant].seconds += seconds;
            // The counter is already a rate here, so multiplying by seconds per iteration gives
            // the work of one pass: 50 GFLOP/s * 20 us = 1e6 FLOP.
            g_sums[variant].flop += double(it->second) * seconds;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("BM_FmaPeak", BM_FmaPeak)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_FmaPeak512", BM_FmaPeak512)->Unit(benchmark::kMillisecond);
    for (const Shape& s : kShapes) {
        for (Variant v : {Variant::kFast, Variant::kFastAvx2, Variant::kSimd, Variant::kReference}) {
            const std::string name = "BM_Conv/" + std::to_string(s.record) + "/" + std::to_string(s.k) + "x" +
                                     std::to_string(s.k) + "_s" + std::to_string(s.s) + "_" + std::to_string(s.oc) +
                                     "x" + std::to_string(s.h) + "x" + std::to_string(s.w) + "x" +
                                     std::to_string(s.ic) + "/" + variant_name(v);
            benchmark::RegisterBenchmark(name.c_str(), BM_Conv, s, v)->Unit(benchmark::kMicrosecond);
        }
    }
    Summing reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nFMA peak (probe): %.1f GFLOP/s\n", g_peak * 1e-9);
    for (const auto& kv : g_sums)
        std::printf("%-10s all listed layers: %8.1f us, %6.1f GFLOP/s, %5.1f%% of peak\n", kv.first.c_str(),
                    kv.second.seconds * 1e6, kv.second.flop / kv.second.seconds * 1e-9,
                    g_peak > 0 ? 100.0 * kv.second.flop / kv.second.seconds / g_peak : 0.0);
    benchmark::Shutdown();
    return 0;
}
