// Element-wise and small layers at the embedded model's shapes: the selected
// kernel at each CPU feature level against the reference computation of the
// same layer, on the same tensors.
//
//   hard swish (kind 9, in place) on the model's activation shapes
//   sigmoid / swish on 14x14x240 (x86 kernels; not in the model)
//   residual addition (in place) on the model's shapes, and the bias add
//   global average pooling 7x7x576, 3x3 stride-2 max pooling 56x56x16,
//   3x3 stride-1 average pooling 28x28x24 (not in the model)
//   the classifier MatMul 576 -> 3 (column routine) and a 576 -> 16 product
//
// Each level's time is comparable with the reference line of the same case
// in one run ("ref" in the name). Pin it:
//   taskset -c 3 build/bench/bench_eltwise --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "libTavroAI/impl_x86/activation.h"
#include "libTavroAI/impl_x86/gemm.h"
#include "libTavroAI/layer.h"
#include "libTavroAI/model_records.h"
#include "libTavroAI/run_env.h"
#include "libTavroAI/simd/binary_op.h"
#include "libTavroAI/simd/pooling.h"

using namespace TAVRO_ZOVUVIDE;

namespace {

using tavro_bench::CpuLevel;

struct Level {
    const char* name;
    CpuLevel level;
};

// The levels this machine has, of SSE2, AVX and AVX2 + FMA.
std::vector<Level> levels() {
    const Level all[] = {{"sse2", CpuLevel::kSse2}, {"avx", CpuLevel::kAvx}, {"avx2", CpuLevel::kAvx2Fma}};
    std::vector<Level> v;
    for (const Level& l : all)
        if (tavro_test::machine_supports(l.level)) v.push_back(l);
    return v;
}

class BenchEnv : public core::RunEnv {
public:
    int32_t backend_id() const override { return 2; }
};

// Tensors and the record of one layer; strings live as long as the case.
struct Case {
    TensorMap activations, weights;
    LayerRecord record{};
    std::vector<std::string> names;
    std::unique_ptr<Layer> layer;

    Tensor& tensor(TensorMap& map, const std::string& name, int h, int w, int c, int layout = NHWC) {
        Tensor& t = *lookup_tensor(map, name);
        t.set_shape(1, h, w, c, layout);
        float* d = t.ensure_data();
        std::mt19937 rng(uint32_t(name.size() * 7919 + h * 31 + c));
        std::uniform_real_distribution<float> dist(-3.f, 3.f);
        const float scale = layout == NCHW ? 1.f / std::sqrt(float(h)) : 1.f;
        for (int64_t i = 0; i < t.element_count(); ++i) d[i] = dist(rng) * scale;
        return t;
    }
    void set_record(const char* type, std::vector<std::string> tensors, std::vector<std::string> weight_names,
                    std::vector<int> params, float p16 = 0.f) {
        names.clear();
        names.reserve(16);
        record.name = "bench";
        record.type = type;
        for (size_t i = 0; i < params.size(); ++i) record.params[i] = params[i];
        std::memcpy(&record.params[16], &p16, 4);
        for (size_t i = 0; i < tensors.size(); ++i) {
            names.push_back(tensors[i]);
            record.tensors[i] = names.back().c_str();
        }
        for (size_t i = 0; i < weight_names.size(); ++i) {
            names.push_back(weight_names[i]);
            record.weight_names[i] = names.back().c_str();
        }
    }
};

using Builder = std::function<void(Case&)>;

// `run_ref` runs the reference computation of the built layer.
template <class L>
void bench(benchmark::State& state, Builder build, bool (L::*ref)(), const Level* level) {
    Case c;
    build(c);
    L& l = dynamic_cast<L&>(*c.layer);
    l.reshape();
    BenchEnv env;
    bool ok;
    {
        tavro_bench::LevelScope at(level != nullptr ? &level->level : nullptr);
        ok = level != nullptr ? l.forward(&env) : (l.*ref)();
        for (auto _ : state) {
            ok = level != nullptr ? l.forward(&env) : (l.*ref)();
            benchmark::ClobberMemory();
        }
    }
    if (!ok) state.SkipWithError("layer refused");
    state.SetLabel(l.last_kernel != nullptr ? l.last_kernel : "?");
    const int64_t n = c.layer->outputs.empty() ? 0 : c.layer->outputs[0]->element_count();
    state.SetItemsProcessed(state.iterations() * n);
}

template <class L>
void add_case(const std::string& name, Builder build, bool (L::*ref)()) {
    benchmark::RegisterBenchmark((name + "/ref").c_str(), [=](benchmark::State& s) { bench<L>(s, build, ref, nullptr); });
    for (const Level& lv : levels()) {
        const Level level = lv;
        benchmark::RegisterBenchmark((name + "/" + level.name).c_str(),
                                     [=](benchmark::State& s) { bench<L>(s, build, ref, &level); });
    }
}

struct Dims {
    int h, w, c;
};
std::string dims_name(const Dims& d) {
    return std::to_string(d.h) + "x" + std::to_string(d.w) + "x" + std::to_string(d.c);
}

int register_all() {
    // Hard swish, in place, on the model's shapes.
    for (Dims d : {Dims{112, 112, 16}, Dims{28, 28, 96}, Dims{14, 14, 240}, Dims{14, 14, 120}, Dims{7, 7, 576}}) {
        add_case<x86::Activation>("HardSwish/" + dims_name(d), [d](Case& c) {
            c.tensor(c.activations, "x", d.h, d.w, d.c);
            c.set_record("HardSwish", {"x", "x"}, {}, {9});
            c.layer.reset(new x86::Activation(c.record, c.activations, c.weights));
        }, &x86::Activation::forward_reference);
    }
    for (int kind : {5, 7}) {
        const Dims d{14, 14, 240};
        add_case<x86::Activation>(std::string(kind == 5 ? "Sigmoid/" : "Swish/") + dims_name(d), [d, kind](Case& c) {
            c.tensor(c.activations, "x", d.h, d.w, d.c);
            c.set_record("Sigmoid", {"x", "y"}, {}, {kind});
            c.layer.reset(new x86::Activation(c.record, c.activations, c.weights));
        }, &x86::Activation::forward_reference);
    }
    // Residual additions, in place on A, and the classifier's bias add.
    for (Dims d : {Dims{28, 28, 24}, Dims{14, 14, 40}, Dims{14, 14, 48}, Dims{7, 7, 96}, Dims{1, 1, 3}}) {
        add_case<simd::BinaryOp>("Add/" + dims_name(d), [d](Case& c) {
            c.tensor(c.activations, "a", d.h, d.w, d.c);
            c.tensor(c.activations, "b", d.h, d.w, d.c);
            c.set_record("Add", {"a", "b", "a"}, {}, {0, 0});
            c.layer.reset(new simd::BinaryOp(c.record, c.activations, c.weights));
        }, &simd::BinaryOp::forward_reference);
    }
    add_case<simd::Pooling>("GlobalAveragePool/7x7x576", [](Case& c) {
        c.tensor(c.activations, "x", 7, 7, 576);
        c.set_record("GlobalAveragePool", {"x", "y"}, {}, {1, 1, 0, 0, 0, 0, 1, 1, 1, 1});
        c.layer.reset(new simd::Pooling(c.record, c.activations, c.weights));
    }, &simd::Pooling::forward_reference);
    add_case<simd::Pooling>("MaxPool3x3s2/56x56x16", [](Case& c) {
        c.tensor(c.activations, "x", 56, 56, 16);
        c.set_record("MaxPool", {"x", "y"}, {}, {3, 3, 1, 1, 1, 1, 2, 2, 1, 1});
        c.layer.reset(new simd::Pooling(c.record, c.activations, c.weights));
    }, &simd::Pooling::forward_reference);
    add_case<simd::Pooling>("AveragePool3x3s1/28x28x24", [](Case& c) {
        c.tensor(c.activations, "x", 28, 28, 24);
        c.set_record("AveragePool", {"x", "y"}, {}, {3, 3, 1, 1, 1, 1, 1, 1, 1, 1});
        c.layer.reset(new simd::Pooling(c.record, c.activations, c.weights));
    }, &simd::Pooling::forward_reference);
    for (int n : {3, 16}) {
        add_case<x86::Gemm>("MatMul/576x" + std::to_string(n), [n](Case& c) {
            c.tensor(c.activations, "x", 1, 1, 576);
            c.tensor(c.weights, "w", 576, n, 1, NCHW);
            c.set_record("MatMul", {"x", "y"}, {"w"}, {0, 0});
            c.layer.reset(new x86::Gemm(c.record, c.activations, c.weights));
        }, &x86::Gemm::forward_reference);
    }
    return 0;
}

const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
