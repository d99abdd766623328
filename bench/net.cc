// Whole-network benchmark: the embedded content model on one 224 x 224 RGB
// image, after a warm-up run that prepares the net (weight conversion and
// packing happen there, not in the timed loop). One benchmark per CPU feature
// level so the ratios between levels show side by side in one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "libTavroAI/cpu_info.h"
#include "libTavroAI/net.h"

using namespace TAVRO_ZOVUVIDE;

namespace {

struct Level {
    const char* name;
    CpuFeatureMask mask;
    bool (*available)();
};

CpuFeatureMask sse41_mask() {
    CpuFeatureMask m;
    m.leaf1_ecx = ~(cpu_bits::kAvx | cpu_bits::kFma | cpu_bits::kF16c);
    m.leaf7_ebx = ~(cpu_bits::kAvx2 | cpu_bits::kAvx512f);
    return m;
}

bool always() { return true; }
bool has_avx2_fma() {
    const CpuInfo& d = detected_cpu_info();
    return (d.leaf7_ebx & cpu_bits::kAvx2) && (d.leaf1_ecx & cpu_bits::kFma);
}

std::vector<uint8_t> photo_like_image() {
    std::vector<uint8_t> img(224 * 224 * 3);
    uint32_t s = 7767517u;
    for (int y = 0; y < 224; ++y)
        for (int x = 0; x < 224; ++x) {
            s = s * 1664525u + 1013904223u;
            const int noise = int(s >> 28);
            uint8_t* p = &img[(y * 224 + x) * 3];
            p[0] = uint8_t((x * 255 / 223 + noise) & 255);
            p[1] = uint8_t((y * 255 / 223 + 2 * noise) & 255);
            p[2] = uint8_t(((x + y) * 2 + noise) & 255);
        }
    return img;
}

void BM_EmbeddedNet(benchmark::State& state, Level level) {
    if (!level.available()) {
        state.SkipWithError("processor lacks this feature level");
        return;
    }
    set_cpu_feature_mask_for_testing(level.mask);
    std::unique_ptr<Net> net(create_embedded_net());
    const std::vector<uint8_t> image = photo_like_image();
    float scores[3];
    net->classify_image(image.data(), scores);  // warm-up: prepares the net
    for (auto _ : state) {
        net->classify_image(image.data(), scores);
        benchmark::DoNotOptimize(scores);
    }
    state.counters["FLOPS"] = benchmark::Counter(double(net->total_flops) * double(state.iterations()),
                                                 benchmark::Counter::kIsRate);
    reset_cpu_feature_mask_for_testing();
}

}  // namespace

BENCHMARK_CAPTURE(BM_EmbeddedNet, sse41, Level{"sse41", sse41_mask(), always})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EmbeddedNet, avx2_fma, Level{"avx2_fma", CpuFeatureMask{}, has_avx2_fma})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
