// Depthwise family benchmark: every DepthwiseConv layer of the embedded
// model (walked from the model), timed alone on the model's own tensors
//   - "reference": the scalar reference kernel;
//   - "sse2", "avx2": the portable-SIMD selection at that feature level
//     (simd::DepthwiseConv::forward, so a faster x86 level does not hide it);
//   - "traffic": an AVX2 pass that reads the layer's input and weights once
//     and writes its output once (4 bytes a value), warm in cache as the
//     kernel's operands are: the least time the layer's memory traffic takes.
// Variants are interleaved per layer so noise spreads evenly. After the runs
// a table gives each layer's times, the kernel that ran, GFLOP/s, GB/s and
// the traffic pass's share of the kernel time (near 100 %: memory-bound;
// low: bound by the arithmetic and loads inside the core).
//
//   taskset -c 3 build/bench/bench_depthwise_conv --benchmark_repetitions=3
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "libTavroAI/net.h"
#include "libTavroAI/simd/depthwise_conv.h"
#include "model/embedded_model.h"

using namespace TAVRO_ZOVUVIDE;

namespace {

using tavro_bench::CpuLevel;

const CpuLevel kSse2 = CpuLevel::kSse2, kAvx2 = CpuLevel::kAvx2Fma;

// The CPU level of a variant: SSE2 for "sse2", AVX2 + FMA for "avx2"; the
// reference runs with the machine's features.
const CpuLevel* level_of(const std::string& variant) {
    return variant == "sse2" ? &kSse2 : variant == "avx2" ? &kAvx2 : nullptr;
}

using tavro_bench::test_image;

// One net per variant: the weights are converted in place to the layout of
// one kernel (blocked for the vector kernels, HWCN for the reference), so
// variants cannot share a net. The vector nets run one image under their
// level; the reference net takes its depthwise inputs from the avx2 net.
std::map<std::string, std::unique_ptr<Net>>& nets() {
    static std::map<std::string, std::unique_ptr<Net>> n;
    return n;
}

Net& net_for(const std::string& variant) {
    std::unique_ptr<Net>& net = nets()[variant];
    if (net) return *net;
    tavro_bench::LevelScope at(level_of(variant));
    net.reset(create_embedded_net());
    if (variant == "reference") {
        net->prepare();
        Net& src = net_for("avx2");
        for (size_t i = 0; i < net->layers.size(); ++i) {
            if (dynamic_cast<simd::DepthwiseConv*>(net->layers[i]) == nullptr) continue;
            Tensor* to = net->layers[i]->inputs[0];
            Tensor* from = src.layers[i]->inputs[0];
            float* d = to->ensure_data();
            const float* s = from->float_data(NHWC);
            if (d != nullptr && s != nullptr) std::memcpy(d, s, size_t(to->element_count()) * sizeof(float));
        }
    } else {
        float scores[3];
        const std::vector<uint8_t> image = test_image();
        net->classify_image(image.data(), scores);
    }
    return *net;
}

int64_t values(const Tensor* t) { return t != nullptr ? t->element_count() : 0; }

// Reads `in` floats, then writes `out` floats, with 32-byte accesses.
__attribute__((target("avx2"))) void traffic_pass(const float* in, int64_t n_in, float* out, int64_t n_out) {
    __m256 a = _mm256_setzero_ps(), b = a, c = a, d = a;
    int64_t i = 0;
    for (; i + 32 <= n_in; i += 32) {
        a = _mm256_or_ps(a, _mm256_loadu_ps(in + i));
        b = _mm256_or_ps(b, _mm256_loadu_ps(in + i + 8));
        c = _mm256_or_ps(c, _mm256_loadu_ps(in + i + 16));
        d = _mm256_or_ps(d, _mm256_loadu_ps(in + i + 24));
    }
    for (; i + 8 <= n_in; i += 8) a = _mm256_or_ps(a, _mm256_loadu_ps(in + i));
    const __m256 v = _mm256_or_ps(_mm256_or_ps(a, b), _mm256_or_ps(c, d));
    int64_t j = 0;
    for (; j + 8 <= n_out; j += 8) _mm256_storeu_ps(out + j, v);
    for (; j < n_out; ++j) out[j] = _mm256_cvtss_f32(v);
}

struct Result {
    double seconds = 0;  // per call, the best over repetitions
    std::string kernel;
};
std::map<std::pair<size_t, std::string>, Result>& results() {
    static std::map<std::pair<size_t, std::string>, Result> r;
    return r;
}

void record(size_t index, const std::string& variant, double total, int64_t iterations, const char* kernel) {
    if (iterations <= 0) return;
    Result& r = results()[{index, variant}];
    const double per_call = total / double(iterations);
    if (r.seconds == 0 || per_call < r.seconds) r.seconds = per_call;
    r.kernel = kernel != nullptr ? kernel : "";
}

void BM_Depthwise(benchmark::State& state, size_t index, std::string variant) {
    // The reference's net takes its inputs from the avx2 net.
    if (!tavro_bench::level_available(state, variant == "sse2" ? &kSse2 : &kAvx2)) return;
    Net& net = net_for(variant);
    auto* l = dynamic_cast<simd::DepthwiseConv*>(net.layers[index]);
    const bool reference = variant == "reference";
    auto run = [&] { return reference ? l->forward_reference() : l->simd::DepthwiseConv::forward(net.env); };
    bool ok;
    double total = 0;
    {
        tavro_bench::LevelScope at(level_of(variant));
        ok = run();
        for (auto _ : state) {
            const auto t0 = std::chrono::steady_clock::now();
            ok = run() && ok;
            benchmark::ClobberMemory();
            const auto t1 = std::chrono::steady_clock::now();
            const double s = std::chrono::duration<double>(t1 - t0).count();
            state.SetIterationTime(s);
            total += s;
        }
    }
    if (!ok) {
        state.SkipWithError("forward failed");
        return;
    }
    record(index, variant, total, int64_t(state.iterations()), l->last_kernel);
    state.SetLabel(l->last_kernel != nullptr ? l->last_kernel : "?");
    state.counters["FLOPS"] =
        benchmark::Counter(double(l->flops) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Traffic(benchmark::State& state, size_t index) {
    if (!tavro_bench::level_available(state, &kAvx2)) return;
    auto* l = dynamic_cast<simd::DepthwiseConv*>(net_for("avx2").layers[index]);
    const int64_t bias = l->bias != nullptr ? l->outputs[0]->c : 0;
    const int64_t n_in = values(l->inputs[0]) + values(l->weights) + bias;
    const int64_t n_out = values(l->outputs[0]);
    std::vector<float> in(static_cast<size_t>(n_in), 1.f);
    std::vector<float> out(static_cast<size_t>(n_out));
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        traffic_pass(in.data(), n_in, out.data(), n_out);
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        const double s = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(s);
        total += s;
    }
    record(index, "traffic", total, int64_t(state.iterations()), "");
    state.counters["bytes"] = benchmark::Counter(double(n_in + n_out) * 4 * double(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

void print_table(const std::vector<size_t>& layers) {
    Net& net = net_for("avx2");
    std::printf("\n%-3s %-22s %8s %8s %-26s %8s %-26s %6s %6s %8s %7s %6s\n", "#", "shape", "ref us", "sse2 us",
                "sse2 kernel", "avx2 us", "avx2 kernel", "x ref", "x sse2", "GFLOP/s", "GB/s", "mem %");
    double sums[3] = {0, 0, 0};
    for (size_t i : layers) {
        Layer* l = net.layers[i];
        const Result ref = results()[{i, "reference"}];
        const Result sse = results()[{i, "sse2"}];
        const Result avx = results()[{i, "avx2"}];
        const Result traffic = results()[{i, "traffic"}];
        auto* d = dynamic_cast<simd::DepthwiseConv*>(l);
        const int64_t bias = d->bias != nullptr ? l->outputs[0]->c : 0;  // not the shared zeros' 1024
        const double bytes = 4.0 * double(values(l->inputs[0]) + values(l->outputs[0]) + values(d->weights) + bias);
        sums[0] += ref.seconds;
        sums[1] += sse.seconds;
        sums[2] += avx.seconds;
        auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
        std::printf("%-3zu %-22.22s %8.2f %8.2f %-26.26s %8.2f %-26.26s %6.2f %6.2f %8.2f %7.1f %5.0f%%\n", i,
                    l->describe().c_str(), ref.seconds * 1e6, sse.seconds * 1e6, sse.kernel.c_str(),
                    avx.seconds * 1e6, avx.kernel.c_str(), ratio(ref.seconds, avx.seconds),
                    ratio(sse.seconds, avx.seconds), ratio(double(l->flops), avx.seconds) * 1e-9,
                    ratio(bytes, avx.seconds) * 1e-9, 100.0 * ratio(traffic.seconds, avx.seconds));
    }
    std::printf("sum over depthwise layers: reference %.1f us, sse2 %.1f us, avx2 %.1f us\n", sums[0] * 1e6,
                sums[1] * 1e6, sums[2] * 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Net& net = net_for("sse2");
    std::vector<size_t> layers;
    for (size_t i = 0; i < net.layers.size(); ++i) {
        Layer* l = net.layers[i];
        if (l->removed || dynamic_cast<simd::DepthwiseConv*>(l) == nullptr) continue;
        layers.push_back(i);
        const std::string base = std::to_string(i) + "_" + l->describe() + "/";
        for (const char* variant : {"reference", "sse2", "avx2"})
            benchmark::RegisterBenchmark((base + variant).c_str(), BM_Depthwise, i, std::string(variant))
                ->Unit(benchmark::kMicrosecond)
                ->UseManualTime();
        benchmark::RegisterBenchmark((base + "traffic").c_str(), BM_Traffic, i)
            ->Unit(benchmark::kMicrosecond)
            ->UseManualTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    print_table(layers);
    benchmark::Shutdown();
    return 0;
}
