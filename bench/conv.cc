// Portable-SIMD convolution kernels on the embedded model's own convolution
// layers (walked from the model), selected kernel per table against the
// reference kernel, in GFLOP/s.
//
//   BM_Conv/<layer>/<variant>   one layer's simd::Conv::forward (the x86 fast
//                               path is bypassed) under "sse" (SSE2 only:
//                               the SSE table) or "avx2" (the AVX2 + FMA
//                               table), or its reference kernel
//   BM_FirstLayer/<input>/<variant>
//                               the model's first layer with one column of
//                               padding on each side, which the first-layer
//                               kernels take, on float or on 8-bit input
//
// The core's FMA peak, to read the GFLOP/s against, is BM_FmaPeak of
// bench_net.
//
// Each variant owns a net (weights are packed in place for one kernel, so
// variants cannot share). Inputs hold the data of one real forward pass.
//
//   taskset -c 2 build/bench/bench_conv --benchmark_min_time=0.2
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "libTavroAI/core/conv.h"
#include "libTavroAI/core/depthwise_conv.h"
#include "libTavroAI/net.h"
#include "libTavroAI/simd/conv.h"
#include "libTavroAI/tensor.h"
#include "model/embedded_model.h"

using namespace TAVRO_ZOVUVIDE;

namespace {

using tavro_bench::CpuLevel;

using tavro_bench::test_image;

// A net that ran once with every convolution on its reference kernel, so
// every tensor holds real data and every convolution weight is still plain
// (NHWC), ready to be packed for whichever kernel a variant runs.
std::unique_ptr<Net> fresh_net() {
    std::unique_ptr<Net> net(create_embedded_net());
    Tensor* in = lookup_tensor(net->activations, net->input_names[0]);
    in->set_shape(1, kNetInputSide, kNetInputSide, kNetInputChannels, NHWC);
    float* d = in->ensure_data();
    const std::vector<uint8_t> image = test_image();
    for (size_t i = 0; i < image.size(); ++i) d[i] = (float(image[i]) - 127.5f) / 127.5f;
    net->prepare();
    for (Layer* l : net->layers) {
        if (l->removed) continue;
        if (auto* dw = dynamic_cast<core::DepthwiseConv*>(l))
            dw->forward_reference();
        else if (auto* c = dynamic_cast<core::Conv*>(l))
            c->forward_reference();
        else
            l->forward(net->env);
    }
    return net;
}

std::map<std::string, std::unique_ptr<Net>>& nets() {
    static std::map<std::string, std::unique_ptr<Net>> n;
    return n;
}

// Plain convolutions of the model (not depthwise), by layer index.
std::vector<size_t> conv_layers(Net& net) {
    std::vector<size_t> out;
    for (size_t i = 0; i < net.layers.size(); ++i) {
        Layer* l = net.layers[i];
        if (l->removed || dynamic_cast<core::DepthwiseConv*>(l) != nullptr) continue;
        if (dynamic_cast<simd::Conv*>(l) != nullptr) out.push_back(i);
    }
    return out;
}

// Runs a layer the way the variant says; forward bypasses the x86 fast path.
bool run(simd::Conv& l, const std::string& variant, core::RunEnv* env) {
    if (variant == "reference") return l.forward_reference();
    const bool ok = l.simd::Conv::forward(env);
    // A fused activation claimed by the kernel stays pending; clear it so the
    // next call claims it again.
    for (Layer* f : l.fused) f->skip_once = false;
    return ok;
}

// The CPU level of a variant: SSE2 for "sse", AVX2 + FMA for "avx2"; the
// reference runs with the machine's features.
const CpuLevel* level_of(const std::string& variant) {
    static const CpuLevel sse2 = CpuLevel::kSse2, avx2 = CpuLevel::kAvx2Fma;
    return variant == "sse" ? &sse2 : variant == "avx2" ? &avx2 : nullptr;
}

// The weights' first packing decides which kernels can run on a net, so each
// (variant) gets a net of its own; a weight packed under another level is
// never asked for again.
simd::Conv& layer_for(const std::string& key, size_t index) {
    std::unique_ptr<Net>& net = nets()[key];
    if (!net) net = fresh_net();
    return *dynamic_cast<simd::Conv*>(net->layers[index]);
}

void time_layer(benchmark::State& state, simd::Conv& l, const std::string& variant, core::RunEnv* env) {
    const CpuLevel* level = level_of(variant);
    if (!tavro_bench::level_available(state, level)) return;
    bool ok;
    {
        tavro_bench::LevelScope at(level);
        ok = run(l, variant, env);  // packs the weights
        for (auto _ : state) {
            ok = run(l, variant, env) && ok;
            benchmark::ClobberMemory();
        }
    }
    if (!ok) state.SkipWithError("forward failed");
    state.counters["GFLOPS"] =
        benchmark::Counter(double(l.flops) * double(state.iterations()) * 1e-9, benchmark::Counter::kIsRate);
    state.SetLabel(l.describe() + " " + (l.last_kernel != nullptr ? l.last_kernel : "?"));
}

void BM_Conv(benchmark::State& state, size_t index, std::string variant) {
    simd::Conv& l = layer_for(variant, index);
    Net& net = *nets()[variant];
    time_layer(state, l, variant, net.env);
}

// The model's first layer with padding 1 on every side (so the first-layer
// kernels take it; 224 x 224 still gives 112 x 112), on float input or on the
// image's 8-bit pixels with the model's mean and scale.
void BM_FirstLayer(benchmark::State& state, size_t index, std::string variant, bool u8) {
    const std::string key = std::string("first_") + (u8 ? "u8_" : "f32_") + variant;
    simd::Conv& l = layer_for(key, index);
    static std::map<std::string, std::unique_ptr<Tensor>> inputs;
    std::unique_ptr<Tensor>& in = inputs[key];
    if (!in) {
        const Tensor& src = *l.inputs[0];
        in.reset(new Tensor());
        in->set_shape(1, src.h, src.w, src.c, NHWC);
        const std::vector<uint8_t> image = test_image();
        const float mean = 127.5f, scale = 1.f / 127.5f;
        if (u8 && variant != "reference") {
            in->u8_data = static_cast<uint8_t*>(tensor_buffer_alloc(image.size()));
            for (size_t i = 0; i < image.size(); ++i) in->u8_data[i] = image[i];
            in->mean[0] = mean;
            in->scale[0] = scale;
        } else {
            float* d = in->ensure_data();
            for (size_t i = 0; i < image.size(); ++i) d[i] = (float(image[i]) - mean) * scale;
        }
        l.inputs[0] = in.get();
        l.pad_left = l.pad_right = l.pad_top = l.pad_bottom = 1;
        l.reshape();
    }
    time_layer(state, l, variant, nets()[key]->env);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::unique_ptr<Net> probe = fresh_net();
    // One benchmark per distinct layer shape (the first of each).
    std::map<std::string, bool> seen;
    size_t first_index = 0;
    bool have_first = false;
    for (size_t index : conv_layers(*probe)) {
        auto& l = *dynamic_cast<simd::Conv*>(probe->layers[index]);
        const std::string shape = l.describe();
        if (!have_first) {
            first_index = index;
            have_first = true;
        }
        if (seen[shape]) continue;
        seen[shape] = true;
        for (const char* variant : {"avx2", "sse", "reference"})
            benchmark::RegisterBenchmark(("BM_Conv/" + shape + "/" + variant).c_str(), BM_Conv, index,
                                         std::string(variant));
    }
    if (have_first)
        for (bool u8 : {false, true})
            for (const char* variant : {"avx2", "sse", "reference"})
                benchmark::RegisterBenchmark(
                    (std::string("BM_FirstLayer/") + (u8 ? "u8/" : "f32/") + variant).c_str(), BM_FirstLayer,
                    first_index, std::string(variant), u8);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
