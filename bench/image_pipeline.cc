// The inspector's per-frame image work: resize an I420 frame to 224 x 224
// with the bilinear filter, then convert it with code 17 (I420 to R G B).
// Frame sizes are the real ones (640x480, 1280x720, 1920x1080) plus an odd
// one. When OpenCV is available the same work is timed with cv::resize
// (INTER_LINEAR, three planes) and cv::cvtColor (COLOR_YUV2RGB_I420) in the
// same run, single-threaded like our library, and the ratio ours / OpenCV is
// printed per size (also against OpenCV with its default thread pool). Run
// with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true on
// a busy machine: the ratios use the fastest repetition of each benchmark. OpenCV only serves as a speed peer; its bytes differ from
// ours by design and are never compared.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "image/image_desc.h"

#ifdef TAVRO_BENCH_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using namespace TAVRO_IMAGE;

struct Frame {
    int w, h;
    std::vector<uint8_t> y, u, v;
    Frame(int w_, int h_) : w(w_), h(h_), y(static_cast<size_t>(w_) * h_), u(static_cast<size_t>((w_ + 1) / 2) * ((h_ + 1) / 2)), v(u.size()) {
        std::mt19937 rng(7767517);
        std::uniform_int_distribution<int> d(0, 255);
        for (auto* p : {&y, &u, &v})
            for (auto& b : *p) b = static_cast<uint8_t>(d(rng));
    }
};

// The inspector's buffer layout: RGB image, then Y, U and V planes.
struct Target {
    std::vector<uint8_t> image = std::vector<uint8_t>(225792);
    uint8_t* rgb() { return image.data(); }
    uint8_t* y() { return image.data() + 150528; }
    uint8_t* u() { return image.data() + 200704; }
    uint8_t* v() { return image.data() + 213248; }
};

// Descriptors of one frame and of the inspector's buffer.
struct Descs {
    ImageDesc src{}, mid{}, rgb{};
    Descs(const Frame& f, Target& t);
};

Descs::Descs(const Frame& f, Target& t) {
    src.plane[0] = const_cast<uint8_t*>(f.y.data());
    src.plane[1] = const_cast<uint8_t*>(f.u.data());
    src.plane[2] = const_cast<uint8_t*>(f.v.data());
    src.width[0] = f.w; src.width[1] = src.width[2] = f.w / 2;
    src.height[0] = f.h; src.height[1] = src.height[2] = f.h / 2;
    src.stride[0] = f.w; src.stride[1] = src.stride[2] = (f.w + 1) / 2;
    src.format = kFormatI420;
    mid.plane[0] = t.y(); mid.plane[1] = t.u(); mid.plane[2] = t.v();
    mid.width[0] = 224; mid.width[1] = mid.width[2] = 112;
    mid.height[0] = 224; mid.height[1] = mid.height[2] = 112;
    mid.stride[0] = 224; mid.stride[1] = mid.stride[2] = 112;
    mid.format = kFormatI420;
    rgb.plane[0] = t.rgb(); rgb.width[0] = 224; rgb.height[0] = 224; rgb.stride[0] = 672; rgb.format = kFormatPacked3_0;
}

// stage: 0 both calls, 1 the resize only, 2 the conversion only.
void tavro_pipeline(benchmark::State& state, int stage) {
    const Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    Target t;
    Descs d(f, t);
    if (resize(&d.src, &d.mid, kFilterBilinear) != 0) state.SkipWithError("resize failed");
    for (auto _ : state) {
        if ((stage != 2 && resize(&d.src, &d.mid, kFilterBilinear) != 0) ||
            (stage != 1 && convert(&d.mid, &d.rgb, I420_TO_RGB) != 0)) {
            state.SkipWithError("image call failed");
            break;
        }
        benchmark::DoNotOptimize(t.image.data());
        benchmark::ClobberMemory();
    }
    state.counters["frame_bytes"] = static_cast<double>(f.y.size() + 2 * f.u.size());
}
void BM_TavroPipeline(benchmark::State& state) { tavro_pipeline(state, 0); }
// The two calls apart, to see where the time goes.
void BM_TavroResize(benchmark::State& state) { tavro_pipeline(state, 1); }
void BM_TavroConvert(benchmark::State& state) { tavro_pipeline(state, 2); }

#ifdef TAVRO_BENCH_HAVE_OPENCV
// `threads`: 1 for the like-for-like peer (our library runs on the caller's
// thread only); 0 for OpenCV's default thread pool, shown for information.
void opencv_pipeline(benchmark::State& state, int threads) {
    const Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int cw = (f.w + 1) / 2, ch = (f.h + 1) / 2;
    const int saved = cv::getNumThreads();
    cv::setNumThreads(threads == 1 ? 1 : -1);
    const cv::Mat y(f.h, f.w, CV_8UC1, const_cast<uint8_t*>(f.y.data()));
    const cv::Mat u(ch, cw, CV_8UC1, const_cast<uint8_t*>(f.u.data()));
    const cv::Mat v(ch, cw, CV_8UC1, const_cast<uint8_t*>(f.v.data()));
    // The scaled I420 image as one 336 x 224 buffer, as cvtColor expects it.
    cv::Mat i420(336, 224, CV_8UC1);
    cv::Mat ys(224, 224, CV_8UC1, i420.data);
    cv::Mat us(112, 112, CV_8UC1, i420.data + 224 * 224);
    cv::Mat vs(112, 112, CV_8UC1, i420.data + 224 * 224 + 112 * 112);
    cv::Mat rgb(224, 224, CV_8UC3);
    for (auto _ : state) {
        cv::resize(y, ys, ys.size(), 0, 0, cv::INTER_LINEAR);
        cv::resize(u, us, us.size(), 0, 0, cv::INTER_LINEAR);
        cv::resize(v, vs, vs.size(), 0, 0, cv::INTER_LINEAR);
        cv::cvtColor(i420, rgb, cv::COLOR_YUV2RGB_I420);
        benchmark::DoNotOptimize(rgb.data);
        benchmark::ClobberMemory();
    }
    cv::setNumThreads(saved);
}
void BM_OpenCvPipeline(benchmark::State& state) { opencv_pipeline(state, 1); }
void BM_OpenCvPipelineThreaded(benchmark::State& state) { opencv_pipeline(state, 0); }
#endif

void frame_sizes(benchmark::internal::Benchmark* b) {
    b->Args({640, 480})->Args({1280, 720})->Args({1920, 1080})->Args({333, 251})->Args({224, 224});
}

BENCHMARK(BM_TavroPipeline)->Apply(frame_sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TavroResize)->Apply(frame_sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TavroConvert)->Args({224, 224})->Unit(benchmark::kMicrosecond);
#ifdef TAVRO_BENCH_HAVE_OPENCV
BENCHMARK(BM_OpenCvPipeline)->Apply(frame_sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCvPipelineThreaded)->Apply(frame_sizes)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

// Collects per-size times so that the ratio can be printed after the run
// (with --benchmark_repetitions, the fastest repetition of each).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            std::string name = r.benchmark_name();
            const std::string real_time = "/real_time";
            if (name.size() > real_time.size() &&
                name.compare(name.size() - real_time.size(), real_time.size(), real_time) == 0)
                name.resize(name.size() - real_time.size());
            const auto slash = name.find('/');
            if (slash == std::string::npos) continue;
            // Fastest repetition: the least disturbed by other work on the machine.
            double& t = times_[name.substr(slash)][name.substr(0, slash)];
            const double now = r.GetAdjustedRealTime();
            if (t == 0.0 || now < t) t = now;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratios() const {
        for (const auto& kv : times_) {
            const auto ours = kv.second.find("BM_TavroPipeline");
            const auto peer = kv.second.find("BM_OpenCvPipeline");
            if (ours == kv.second.end() || peer == kv.second.end()) continue;
            std::printf("frame %s: ours / OpenCV = %.3f", kv.first.c_str() + 1, ours->second / peer->second);
            const auto pool = kv.second.find("BM_OpenCvPipelineThreaded");
            if (pool != kv.second.end())
                std::printf("  (OpenCV with its thread pool: %.3f)", ours->second / pool->second);
            std::printf("\n");
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
