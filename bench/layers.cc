// Per-layer benchmark of the embedded model, walked from the model itself.
//
// The net is built and run once (preparation, weight packing and a full
// forward pass, so every tensor holds real data). Then each layer that the
// run does not skip is timed alone on the net's own tensors:
//   - "kernel" at a CPU feature level: the layer's forward(), which selects
//     its kernel from the (masked) processor features;
//   - "reference": the reference computation of the same layer.
// A layer that works in place gets its input restored before every call,
// outside the timed part. Layers whose activation a producer applies (skip_once after the run) cost
// nothing at run time and are listed as fused.
//
// After the runs a table per level gives each layer's time, its share of the
// sum over layers, its GFLOP/s, the bytes it touches (activations in and out
// plus weights, 4 bytes a value) and the bandwidth that implies, and the
// kernel that ran; the five most expensive layers are listed last.
//
//   taskset -c 2 build/bench/bench_layers --benchmark_min_time=0.05
//   taskset -c 2 build/bench/bench_layers --benchmark_filter='avx2'
//   taskset -c 2 build/bench/bench_layers --benchmark_filter='avx2|avx512|FmaPeak|ReadBandwidth'
//
// BM_FmaPeak (256- and 512-bit FMA chains) and BM_ReadBandwidth (reads from
// L2 and L3) measure the floors that the five most expensive layers of each
// level are held against: the share of the widest peak per layer, and what
// bounds each of the five (compute, or the bytes at the bandwidth of the
// cache their working set fits in, or neither: then loads and overhead).
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_support.h"
#include "libTavroAI/core/activation.h"
#include "libTavroAI/core/binary_op.h"
#include "libTavroAI/core/concat.h"
#include "libTavroAI/core/conv.h"
#include "libTavroAI/core/depthwise_conv.h"
#include "libTavroAI/core/gemm.h"
#include "libTavroAI/core/pooling.h"
#include "libTavroAI/core/softmax.h"
#include "libTavroAI/net.h"
#include "fma_peak.h"
#include "model/embedded_model.h"

using namespace TAVRO_ZOVUVIDE;

namespace {

using tavro_bench::CpuLevel;

struct Level {
    const char* name;
    CpuLevel level;
};

std::vector<Level> levels() {
    return {{"sse2", CpuLevel::kSse2},
            {"sse41", CpuLevel::kSse41},
            {"avx_fma", CpuLevel::kAvxFma},
            {"avx2", CpuLevel::kAvx2Fma},
            {"avx512", CpuLevel::kAvx512}};
}

using tavro_bench::test_image;

// Floors the five most expensive layers are held against, measured in this
// binary: the FMA peak per register width and the read bandwidth from L2
// and from L3 (a buffer of half the cache, read again and again with 8-lane
// loads into four sums).
std::map<int, double> g_peak;       // FLOP/s by register width
std::map<int, double> g_bandwidth;  // bytes/s by cache level (2, 3)

size_t cache_bytes(int level) {
    const long v = sysconf(level == 2 ? _SC_LEVEL2_CACHE_SIZE : _SC_LEVEL3_CACHE_SIZE);
    return v > 0 ? size_t(v) : size_t(level == 2 ? 1 : 32) << 20;
}

__attribute__((target("avx"))) float read_probe(const float* p, size_t n) {
    __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
    for (size_t i = 0; i + 32 <= n; i += 32) {
        s0 = _mm256_add_ps(s0, _mm256_loadu_ps(p + i));
        s1 = _mm256_add_ps(s1, _mm256_loadu_ps(p + i + 8));
        s2 = _mm256_add_ps(s2, _mm256_loadu_ps(p + i + 16));
        s3 = _mm256_add_ps(s3, _mm256_loadu_ps(p + i + 24));
    }
    float out[8];
    _mm256_storeu_ps(out, _mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
    return out[0];
}

void BM_FmaPeak(benchmark::State& state) {
    const bool wide = state.range(0) == 512;
    tavro_bench::fma_peak_benchmark(state, wide ? cpu_has_avx512f() : cpu_has_avx_fma(),
                                    wide ? tavro_bench::FmaWidth::k512 : tavro_bench::FmaWidth::k256);
}

void BM_ReadBandwidth(benchmark::State& state) {
    if (!cpu_has_avx()) {
        state.SkipWithError("processor lacks AVX");
        return;
    }
    const int level = int(state.range(0));
    // L3: at most 8 MiB, as a VM may report the whole host's L3.
    const size_t bytes = level == 2 ? cache_bytes(2) / 2 : std::min(cache_bytes(3) / 2, size_t(8) << 20);
    std::vector<float> buf(bytes / sizeof(float), 1.f);
    for (auto _ : state) benchmark::DoNotOptimize(read_probe(buf.data(), buf.size()));
    state.counters["bytes_per_s"] =
        benchmark::Counter(double(bytes) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The reference computation of a layer, by type.
bool run_reference(Layer* l) {
    if (auto* d = dynamic_cast<core::DepthwiseConv*>(l)) return d->forward_reference();
    if (auto* c = dynamic_cast<core::Conv*>(l)) return c->forward_reference();
    if (auto* a = dynamic_cast<core::Activation*>(l)) {
        a->skip_once = false;
        return a->forward_reference();
    }
    if (auto* b = dynamic_cast<core::BinaryOp*>(l)) return b->forward_reference();
    if (auto* p = dynamic_cast<core::Pooling*>(l)) return p->forward_reference();
    if (auto* g = dynamic_cast<core::Gemm*>(l)) return g->forward_reference();
    if (auto* c = dynamic_cast<core::Concat*>(l)) return c->forward_reference();
    if (auto* s = dynamic_cast<core::Softmax*>(l)) return s->forward_reference();
    return l->forward(nullptr);
}

int64_t tensor_values(const Tensor* t) { return t != nullptr ? t->element_count() : 0; }

// Values a layer reads and writes: its activations and its weights.
int64_t layer_bytes(Layer* l) {
    int64_t v = 0;
    for (const Tensor* t : l->inputs) v += tensor_values(t);
    for (const Tensor* t : l->outputs) v += tensor_values(t);
    if (auto* c = dynamic_cast<core::Conv*>(l)) v += tensor_values(c->weights);
    if (auto* g = dynamic_cast<core::Gemm*>(l)) v += tensor_values(g->weights);
    return v * 4;
}

// One net per variant: weights are packed in place for the kernels of one
// level, so levels cannot share a net. Each is run once under its level.
std::map<std::string, std::unique_ptr<Net>>& nets() {
    static std::map<std::string, std::unique_ptr<Net>> n;
    return n;
}

// `level` null: the machine's own features.
Net& net_for(const std::string& variant, const CpuLevel* level) {
    std::unique_ptr<Net>& net = nets()[variant];
    if (!net) {
        tavro_bench::LevelScope at(level);
        net.reset(create_embedded_net());
        // The layers are timed on the tensors the run left: each keeps a
        // buffer of its own instead of one lent for the run.
        net->keep_intermediates = true;
        const std::vector<uint8_t> image = test_image();
        float scores[3];
        if (variant == "reference") {
            net->prepare();
            for (Layer* l : net->layers)
                if (!l->removed) run_reference(l);
        } else {
            net->classify_image(image.data(), scores);
        }
    }
    return *net;
}

struct Row {
    size_t index = 0;
    std::string level, layer, type, shape, kernel;
    double seconds = 0;
    int64_t flops = 0, bytes = 0;
};
std::vector<Row>& rows() {
    static std::vector<Row> r;
    return r;
}

void BM_Layer(benchmark::State& state, size_t index, Level level, bool reference) {
    // The reference runs with the machine's own features.
    const CpuLevel* cpu = reference ? nullptr : &level.level;
    if (!tavro_bench::level_available(state, cpu)) return;
    Net& net = net_for(reference ? "reference" : level.name, cpu);
    Layer* l = net.layers[index];
    if (!reference && l->skip_once) {
        state.SkipWithError("applied by its producer at this level");
        return;
    }
    tavro_bench::LevelScope at(cpu);
    // Prepare for this level: the first call may pack weights into another layout.
    bool ok = reference ? run_reference(l) : l->forward(net.env);
    // A layer that writes over its own input (in-place activations and
    // additions) would otherwise run on its previous result again and again
    // (drifting into subnormals, or growing without end): its input is put
    // back before every call, outside the timed part.
    Tensor* in_place = nullptr;
    for (Tensor* t : l->inputs)
        if (!l->outputs.empty() && t == l->outputs[0] && t->data != nullptr) in_place = t;
    std::vector<float> snapshot;
    if (in_place != nullptr) snapshot.assign(in_place->data, in_place->data + in_place->element_count());
    for (auto _ : state) {
        if (in_place != nullptr) std::memcpy(in_place->data, snapshot.data(), snapshot.size() * sizeof(float));
        const auto t0 = std::chrono::steady_clock::now();
        ok = (reference ? run_reference(l) : l->forward(net.env)) && ok;
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    if (!ok) state.SkipWithError("forward failed");
    state.counters["FLOPS"] = benchmark::Counter(double(l->flops) * double(state.iterations()),
                                                 benchmark::Counter::kIsRate);
    state.SetLabel(l->last_kernel != nullptr ? l->last_kernel : "?");
}

// Collects the per-layer times for the summary tables.
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, size_t> index_of;  // benchmark name -> layer index
    std::map<std::string, std::string> level_of;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            std::string name = r.benchmark_name();
            const std::string manual = "/manual_time";
            if (name.size() > manual.size() && name.compare(name.size() - manual.size(), manual.size(), manual) == 0)
                name.resize(name.size() - manual.size());
            if (name.rfind("BM_FmaPeak/", 0) == 0 || name.rfind("BM_ReadBandwidth/", 0) == 0) {
                const bool peak = name[3] == 'F';
                auto c = r.counters.find(peak ? "FLOPS" : "bytes_per_s");
                const int key = std::atoi(name.c_str() + name.find('/') + 1);
                double& best = peak ? g_peak[key] : g_bandwidth[key];
                if (c != r.counters.end()) best = std::max(best, double(c->second));
                continue;
            }
            auto it = index_of.find(name);
            if (it == index_of.end()) continue;
            Layer* l = net_for("reference", nullptr).layers[it->second];
            Row row;
            row.index = it->second;
            row.level = level_of[name];
            row.layer = l->name;
            row.type = l->type;
            row.shape = l->describe();
            row.kernel = r.report_label;
            row.seconds = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            row.flops = l->flops;
            row.bytes = layer_bytes(l);
            rows().push_back(row);
        }
    }
};

// What bounds a layer, from its FLOP and bytes against the floors measured
// above (no hardware counters needed): the compute floor is its FLOP at the
// FMA peak of its kernel's register width (512 bits for an AVX-512 kernel,
// named so, 256 otherwise), the data floor its bytes (activations in and out, weights)
// at the bandwidth of the cache its working set fits in. The larger floor
// names the bound; a time well above both means neither keeps the kernel
// busy (loads and broadcasts per FMA, borders, short loops).
std::string bound_of(const Row& r, double* compute_us, double* data_us, const char** where) {
    const bool wide = r.kernel.find("avx512") != std::string::npos && g_peak.count(512);
    const double peak = g_peak[wide ? 512 : 256];
    const bool in_l2 = size_t(r.bytes) <= cache_bytes(2);
    *where = in_l2 ? "L2" : "L3";
    const double bw = g_bandwidth[in_l2 ? 2 : 3];
    *compute_us = peak > 0 ? r.flops / peak * 1e6 : 0;
    *data_us = bw > 0 ? r.bytes / bw * 1e6 : 0;
    const double floor_us = std::max(*compute_us, *data_us);
    std::string b = *compute_us >= *data_us ? std::string("compute (") + (wide ? "512" : "256") + "-bit)"
                                            : std::string("data (") + *where + ")";
    if (floor_us > 0 && r.seconds * 1e6 > 1.5 * floor_us) {
        char buf[96];
        std::snprintf(buf, sizeof(buf), "; %.1fx that floor: loads/overhead", r.seconds * 1e6 / floor_us);
        b += buf;
    }
    return b;
}

void print_tables() {
    const int widest = g_peak.count(512) ? 512 : 256;
    const double peak = g_peak.count(widest) ? g_peak[widest] : 0;
    std::printf("\nfloors measured here: FMA peak 512-bit %.1f, 256-bit %.1f GFLOP/s; read bandwidth L2 %.1f, L3 %.1f GB/s\n",
                g_peak[512] * 1e-9, g_peak[256] * 1e-9, g_bandwidth[2] * 1e-9, g_bandwidth[3] * 1e-9);
    std::map<std::string, std::vector<Row>> by_level;
    for (const Row& r : rows()) by_level[r.level].push_back(r);
    for (auto& [level, list] : by_level) {
        double total = 0;
        int64_t flops = 0;
        for (const Row& r : list) {
            total += r.seconds;
            flops += r.flops;
        }
        std::printf("\n== %s: sum over layers %.3f ms, %.1f GFLOP/s, %.1f%% of the %d-bit peak ==\n", level.c_str(),
                    total * 1e3, flops / total * 1e-9, peak > 0 ? 100 * flops / total / peak : 0, widest);
        std::printf("%-4s %-10s %-26s %-26s %9s %6s %8s %6s %9s %8s\n", "#", "type", "shape", "kernel", "us", "share",
                    "GFLOP/s", "peak", "KB", "GB/s");
        for (const Row& r : list)
            std::printf("%-4zu %-10.10s %-26.26s %-26.26s %9.2f %5.1f%% %8.2f %5.1f%% %9.1f %8.2f\n", r.index,
                        r.type.c_str(), r.shape.c_str(), r.kernel.c_str(), r.seconds * 1e6, 100.0 * r.seconds / total,
                        r.flops / r.seconds * 1e-9, peak > 0 ? 100 * r.flops / r.seconds / peak : 0, r.bytes / 1024.0,
                        r.bytes / r.seconds * 1e-9);
        std::vector<Row> top = list;
        std::sort(top.begin(), top.end(), [](const Row& a, const Row& b) { return a.seconds > b.seconds; });
        std::printf("five most expensive at %s, and what bounds them:\n", level.c_str());
        for (size_t i = 0; i < top.size() && i < 5; ++i) {
            double compute_us = 0, data_us = 0;
            const char* where = "";
            const std::string bound = bound_of(top[i], &compute_us, &data_us, &where);
            std::printf("  %-3zu %-10s %-24s %-24s %7.2f us %5.1f%% %7.2f GFLOP/s %5.1f%% peak, %5.1f FLOP/B;"
                        " floors: compute %.2f us, data %.2f us (%s); bound: %s\n",
                        top[i].index, top[i].type.c_str(), top[i].shape.c_str(), top[i].kernel.c_str(),
                        top[i].seconds * 1e6, 100.0 * top[i].seconds / total, top[i].flops / top[i].seconds * 1e-9,
                        peak > 0 ? 100 * top[i].flops / top[i].seconds / peak : 0,
                        double(top[i].flops) / double(top[i].bytes), compute_us, data_us, where, bound.c_str());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collector reporter;
    for (int width : {256, 512})
        benchmark::RegisterBenchmark("BM_FmaPeak", BM_FmaPeak)
            ->Arg(width)
            ->Unit(benchmark::kMillisecond);
    for (int level : {2, 3})
        benchmark::RegisterBenchmark("BM_ReadBandwidth", BM_ReadBandwidth)
            ->Arg(level)
            ->Unit(benchmark::kMicrosecond);
    Net& net = net_for("reference", nullptr);
    const std::vector<Level> all = levels();
    std::vector<std::pair<Level, bool>> variants;
    for (const Level& lv : all) variants.push_back({lv, false});
    variants.push_back({all.back(), true});  // reference, once
    // Interleaved: for each layer every variant, so noise spreads evenly.
    for (size_t i = 0; i < net.layers.size(); ++i) {
        Layer* l = net.layers[i];
        if (l->removed) continue;  // merged into another layer
        for (const auto& [lv, reference] : variants) {
            char name[160];
            std::snprintf(name, sizeof(name), "%02zu_%s/%s/%s", i, l->type.c_str(), l->describe().c_str(),
                          reference ? "reference" : lv.name);
            benchmark::RegisterBenchmark(name, BM_Layer, i, lv, reference)
                ->Unit(benchmark::kMicrosecond)
                ->UseManualTime();
            reporter.index_of[name] = i;
            reporter.level_of[name] = reference ? "reference" : lv.name;
        }
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_tables();
    for (const auto& [variant, built] : nets()) {
        if (variant == "reference") continue;
        int fused = 0;
        for (Layer* l : built->layers) fused += l->skip_once && !l->removed;
        std::printf("%s: activations applied by their producer (not timed): %d\n", variant.c_str(), fused);
    }
    benchmark::Shutdown();
    return 0;
}
