// The inspector's per-frame image work: resize an I420 frame to 224 x 224
// with the bilinear filter, then convert it with code 17 (I420 to R G B).
// Frame sizes are the real ones (640x480, 1280x720, 1920x1080), odd ones and
// a 224-high one.
//
// One run prints, per frame size:
//   - ours: the whole step, the resize alone, the conversion alone;
//   - OpenCV (when available): cv::resize (INTER_LINEAR, three planes) and
//     cv::cvtColor (COLOR_YUV2RGB_I420), single-threaded like our library, and
//     the ratio ours / OpenCV;
//   - the memory floor of the resize, measured here: the bytes the reduction
//     must read (the source rows it blends, between its first and last tap)
//     divided by the read bandwidth of the same source buffer, read whole
//     with vector loads in the same way, and the resize as a multiple of it;
//   - "rows read": the time to read just those rows in the resize's order
//     (the same bytes with the row jumps of the real access pattern).
// Each figure is given as min / median over the repetitions. Run pinned, with
// repetitions and interleaving on a shared machine:
//   taskset -c N bench_image_pipeline --benchmark_repetitions=9
//       --benchmark_enable_random_interleaving=true
// OpenCV only serves as a speed peer; its bytes differ from ours by design and
// are never compared.
#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "image/image_desc.h"
#include "image/scale.h"
#include "libTavroAI/net_input.h"
#include "modules/content_inspect/jh_mobile.h"

#ifdef TAVRO_BENCH_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using namespace TAVRO_IMAGE;
using TAVRO_ZOVUVIDE::kNetInputRowBytes;
using TAVRO_ZOVUVIDE::kNetInputSide;

struct Frame {
    int w, h;
    std::vector<uint8_t> y, u, v;
    Frame(int w_, int h_)
        : w(w_), h(h_), y(static_cast<size_t>(w_) * h_),
          u(static_cast<size_t>((w_ + 1) / 2) * ((h_ + 1) / 2)), v(u.size()) {
        std::mt19937 rng(7767517);
        std::uniform_int_distribution<int> d(0, 255);
        for (auto* p : {&y, &u, &v})
            for (auto& b : *p) b = static_cast<uint8_t>(d(rng));
    }
    size_t bytes() const { return y.size() + u.size() + v.size(); }
};

// The inspector's buffer layout: RGB image, then Y, U and V planes.
struct Target {
    using Layout = ZOVuvideImpl;
    std::vector<uint8_t> image = std::vector<uint8_t>(Layout::kImageBytes);
    uint8_t* rgb() { return image.data() + Layout::kRgbOffset; }
    uint8_t* y() { return image.data() + Layout::kYOffset; }
    uint8_t* u() { return image.data() + Layout::kUOffset; }
    uint8_t* v() { return image.data() + Layout::kVOffset; }
};

// Descriptors of one frame and of the inspector's buffer.
struct Descs {
    ImageDesc src{}, mid{}, rgb{};
    Descs(const Frame& f, Target& t);
};

Descs::Descs(const Frame& f, Target& t) {
    const int32_t cw = (f.w + 1) / 2;
    src = i420_desc(const_cast<uint8_t*>(f.y.data()), f.w, const_cast<uint8_t*>(f.u.data()), cw,
                    const_cast<uint8_t*>(f.v.data()), cw, f.w, f.h);
    mid = i420_desc(t.y(), kNetInputSide, t.u(), kNetInputSide / 2, t.v(), kNetInputSide / 2, kNetInputSide,
                    kNetInputSide);
    rgb.plane[0] = t.rgb(); rgb.width[0] = kNetInputSide; rgb.height[0] = kNetInputSide; rgb.stride[0] = kNetInputRowBytes; rgb.format = kFormatPacked3_0;
}

// The source segments of one plane that the bilinear reduction to dw x dh
// must read, in the order it reads them: every source row it blends (two per
// destination row, one when the height is unchanged), between its first and
// last column tap; each row once.
struct Segment {
    size_t offset, bytes;
};
std::vector<Segment> plane_segments(int sw, int sh, int stride, int dw, int dh) {
    if (sw == dw && sh == dh) return {{0, static_cast<size_t>(stride) * (sh - 1) + sw}};  // a copy
    const ScaleSteps s = scale_slope(sw, sh, dw, dh, kFilterBilinear);
    const bool vertical = sh != dh;
    const int64_t max_y = (static_cast<int64_t>(sh) - 1) << 16;
    int64_t first = 0, last = sw - 1;
    if (sw != dw) {
        first = std::max<int64_t>(0, s.x >> 16);
        last = std::min<int64_t>(sw - 1, ((s.x + (dw - 1) * s.dx) >> 16) + 1);
    }
    std::vector<char> used(static_cast<size_t>(sh), 0);
    std::vector<Segment> out;
    auto take = [&](int64_t row) {
        if (used[static_cast<size_t>(row)]) return;
        used[static_cast<size_t>(row)] = 1;
        out.push_back({static_cast<size_t>(row * stride + first), static_cast<size_t>(last - first + 1)});
    };
    int64_t y = sw == dw ? 0 : s.y;
    const int64_t dy = sw == dw ? (static_cast<int64_t>(sh) << 16) / dh : s.dy;
    for (int i = 0; i < dh; ++i, y += dy) {
        const int64_t yc = std::max<int64_t>(0, std::min(y, max_y));
        take(yc >> 16);
        if (vertical && ((yc >> 8) & 255) != 0) take((yc >> 16) + 1);
    }
    return out;
}

double segment_bytes(const std::vector<Segment>& v) {
    double n = 0;
    for (const Segment& s : v) n += static_cast<double>(s.bytes);
    return n;
}

struct FrameSegments {
    std::vector<Segment> y, u, v;
    explicit FrameSegments(const Frame& f) {
        const int cw = (f.w + 1) / 2, ch = (f.h + 1) / 2;
        y = plane_segments(f.w, f.h, f.w, kNetInputSide, kNetInputSide);
        u = plane_segments(cw, ch, cw, kNetInputSide / 2, kNetInputSide / 2);
        v = u;
    }
    double bytes() const { return segment_bytes(y) + segment_bytes(u) + segment_bytes(v); }
};

double frame_read_bytes(const Frame& f) { return FrameSegments(f).bytes(); }

// Reads a buffer whole with 32-byte loads (four independent chains), the
// last 32 bytes with one more load; the result only keeps the loads alive.
__attribute__((target("avx2"))) uint64_t read_buffer_avx2(const uint8_t* p, size_t n) {
    if (n < 32) {
        uint64_t r = 0;
        for (size_t i = 0; i < n; ++i) r |= p[i];
        return r;
    }
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + n - 32)), b = a, c = a, d = a;
    size_t i = 0;
    for (; i + 128 <= n; i += 128) {
        a = _mm256_or_si256(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
        b = _mm256_or_si256(b, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)));
        c = _mm256_or_si256(c, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 64)));
        d = _mm256_or_si256(d, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 96)));
    }
    for (; i + 32 <= n; i += 32) a = _mm256_or_si256(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
    const __m256i all = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
    return static_cast<uint64_t>(_mm256_extract_epi64(all, 0) | _mm256_extract_epi64(all, 3));
}

uint64_t read_buffer_sse2(const uint8_t* p, size_t n) {
    if (n < 16) {
        uint64_t r = 0;
        for (size_t i = 0; i < n; ++i) r |= p[i];
        return r;
    }
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)), b = a, c = a, d = a;
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        a = _mm_or_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        b = _mm_or_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16)));
        c = _mm_or_si128(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32)));
        d = _mm_or_si128(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48)));
    }
    for (; i + 16 <= n; i += 16) a = _mm_or_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))));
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
}
void BM_TavroPipeline(benchmark::State& state) { tavro_pipeline(state, 0); }
// The two calls apart, to see where the time goes.
void BM_TavroResize(benchmark::State& state) { tavro_pipeline(state, 1); }
void BM_TavroConvert(benchmark::State& state) { tavro_pipeline(state, 2); }

// Reads the whole source frame (its three planes), as the resize benchmark
// leaves it in the caches: the read bandwidth of the floor.
void BM_SourceRead(benchmark::State& state) {
    const Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const bool avx2 = __builtin_cpu_supports("avx2");
    auto read = avx2 ? read_buffer_avx2 : read_buffer_sse2;
    for (auto _ : state) {
        uint64_t r = read(f.y.data(), f.y.size());
        r |= read(f.u.data(), f.u.size());
        r |= read(f.v.data(), f.v.size());
        benchmark::DoNotOptimize(r);
    }
    state.counters["bytes"] = static_cast<double>(f.bytes());
}

// Reads only the rows the resize reads, in its order (row by row, Y then U
// then V): the same bytes as the floor, with the row jumps of the real access.
void BM_RowsRead(benchmark::State& state) {
    const Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const FrameSegments seg(f);
    const bool avx2 = __builtin_cpu_supports("avx2");
    auto read = avx2 ? read_buffer_avx2 : read_buffer_sse2;
    for (auto _ : state) {
        uint64_t r = 0;
        for (const Segment& s : seg.y) r |= read(f.y.data() + s.offset, s.bytes);
        for (const Segment& s : seg.u) r |= read(f.u.data() + s.offset, s.bytes);
        for (const Segment& s : seg.v) r |= read(f.v.data() + s.offset, s.bytes);
        benchmark::DoNotOptimize(r);
    }
}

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
    const int side = kNetInputSide, chroma = kNetInputSide / 2;
    cv::Mat i420(side + chroma, side, CV_8UC1);
    cv::Mat ys(side, side, CV_8UC1, i420.data);
    cv::Mat us(chroma, chroma, CV_8UC1, i420.data + side * side);
    cv::Mat vs(chroma, chroma, CV_8UC1, i420.data + side * side + chroma * chroma);
    cv::Mat rgb(side, side, CV_8UC3);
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

// The real sizes, odd sizes (ratios 1.5 and about 3.2, odd chroma) and a
// 224-high frame (horizontal filter only), then the inspector's own size.
constexpr int kSide = kNetInputSide;
const int kSizes[][2] = {{640, 480}, {1280, 720}, {1920, 1080}, {333, 251}, {721, 405}, {398, kSide}, {kSide, kSide}};

void frame_sizes(benchmark::internal::Benchmark* b) {
    for (const auto& s : kSizes) b->Args({s[0], s[1]});
}

BENCHMARK(BM_TavroPipeline)->Apply(frame_sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TavroResize)->Apply(frame_sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TavroConvert)->Args({kSide, kSide})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SourceRead)->Apply(frame_sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RowsRead)->Apply(frame_sizes)->Unit(benchmark::kMicrosecond);
#ifdef TAVRO_BENCH_HAVE_OPENCV
BENCHMARK(BM_OpenCvPipeline)->Apply(frame_sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCvPipelineThreaded)->Apply(frame_sizes)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

// Collects the time of every repetition per benchmark and size, so that the
// summary table can be printed after the run with min / median of each.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(OO_Tabular) {}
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
            const std::string bench = name.substr(0, slash);
            int w = 0, h = 0;
            if (std::sscanf(name.c_str() + slash, "/%d/%d", &w, &h) != 2) continue;
            times_[{w, h}][bench].push_back(r.GetAdjustedRealTime());  // microseconds
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_summary() const {
        std::printf("\nmin / median over repetitions, microseconds; floor = bytes the resize must read / "
                    "read bandwidth of the source frame\n");
        std::printf("%-10s %15s %15s %13s %15s %9s %7s %15s %13s %15s %15s\n", "frame", "ours", "OpenCV", "ours/OpenCV",
                    "resize", "read KB", "GB/s", "floor", "resize/floor", "rows read", "convert");
        const std::vector<double>* convert = find({kSide, kSide}, "BM_TavroConvert");
        for (const auto& s : kSizes) {
            const std::pair<int, int> key{s[0], s[1]};
            const Frame f(s[0], s[1]);
            const double bytes = frame_read_bytes(f);
            const auto* ours = find(key, "BM_TavroPipeline");
            const auto* resize_t = find(key, "BM_TavroResize");
            const auto* peer = find(key, "BM_OpenCvPipeline");
            const auto* read = find(key, "BM_SourceRead");
            char size[32];
            std::snprintf(size, sizeof size, "%dx%d", s[0], s[1]);
            std::printf("%-10s %15s %15s %13s %15s %9.0f", size, pair(ours).c_str(), pair(peer).c_str(),
                        ratio(ours, peer).c_str(), pair(resize_t).c_str(), bytes / 1e3);
            if (read) {
                // Bandwidth (GB/s) of the fastest and of the median read; the floor scales with it.
                const double gbs = static_cast<double>(f.bytes()) / (min(*read) * 1e3);
                const double gbs_med = static_cast<double>(f.bytes()) / (median(*read) * 1e3);
                const double floor_min = bytes / (gbs * 1e3), floor_med = bytes / (gbs_med * 1e3);
                char fl[64], fm[64];
                std::snprintf(fl, sizeof fl, "%.1f / %.1f", floor_min, floor_med);
                std::snprintf(fm, sizeof fm, "%.2f / %.2f", resize_t ? min(*resize_t) / floor_min : 0.0,
                              resize_t ? median(*resize_t) / floor_med : 0.0);
                std::printf(" %7.1f %15s %13s", gbs, fl, fm);
            } else {
                std::printf(" %7s %15s %13s", "-", "-", "-");
            }
            std::printf(" %15s %15s\n", pair(find(key, "BM_RowsRead")).c_str(),
                        key == std::make_pair(kSide, kSide) ? pair(convert).c_str() : "");
        }
    }

private:
    const std::vector<double>* find(std::pair<int, int> key, const char* bench) const {
        const auto size = times_.find(key);
        if (size == times_.end()) return nullptr;
        const auto b = size->second.find(bench);
        return b == size->second.end() || b->second.empty() ? nullptr : &b->second;
    }
    static double min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    }
    static std::string pair(const std::vector<double>* v) {
        if (!v) return "-";
        char s[64];
        std::snprintf(s, sizeof s, "%.1f / %.1f", min(*v), median(*v));
        return s;
    }
    // Ratio of the mins and of the medians.
    static std::string ratio(const std::vector<double>* a, const std::vector<double>* b) {
        if (!a || !b) return "-";
        char s[64];
        std::snprintf(s, sizeof s, "%.3f / %.3f", min(*a) / min(*b), median(*a) / median(*b));
        return s;
    }

    std::map<std::pair<int, int>, std::map<std::string, std::vector<double>>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary();
    benchmark::Shutdown();
    return 0;
}
