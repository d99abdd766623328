// Soak and streams: long runs through extension objects created as a host
// creates them. Short by default (CI); scripts/soak.sh runs the same tests
// for hours (TAVRO_SOAK_FRAMES frames, and cycles and rounds in proportion).
//   Soak.AssortedFramesKeepResidentSizeFlat   frames of assorted sizes (1 x 1
//       to 4K, odd sizes, padded strides) through one object; resident size
//       and heap after warm-up and at the end, frames per second
//   Soak.CreateInitDestroyCycles              whole object lifetimes; no heap
//       growth after warm-up (and, under LeakSanitizer, no leak) across them
//   Streams/N                                 N objects on N threads score
//       every frame bit for bit as one object on one thread does
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "modules/content_inspect/jh_wrapper.h"
#include "modules/content_inspect/module_control.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVRO_SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVRO_SOAK_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TAVRO_SOAK_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRO_SOAK_LSAN 1
#endif
#endif
#ifdef TAVRO_SOAK_LSAN
#include <sanitizer/lsan_interface.h>
#endif

using TavroRTC::JHModule::JHWrapper;

namespace {

// TAVRO_SOAK_FRAMES (default: a short run) sets the length of every test.
int64_t soak_frames() {
    const char* s = std::getenv("TAVRO_SOAK_FRAMES");
    const long long v = s ? std::atoll(s) : 0;
    return v > 0 ? v : 120;
}

JHWrapper* create_object() {
    void* slot = nullptr;
    kvrt_control_record record{KVRT_CONTROL_CREATE, 0, &slot};
    if (TavroRTC::JHModule::control(nullptr, &record) != 0) return nullptr;
    return static_cast<JHWrapper*>(slot);
}

void destroy_object(JHWrapper* object) {
    kvrt_control_record record{KVRT_CONTROL_DESTROY, 0, object};
    TavroRTC::JHModule::control(nullptr, &record);
}

// A frame with its own planes; strides padded by `pad` bytes.
struct Frame {
    Frame(int32_t w, int32_t h, int32_t pad, uint32_t seed)
        : width(w), height(h), y_stride(w + pad), uv_stride((w + 1) / 2 + pad / 2),
          y(static_cast<size_t>(y_stride) * h), u(static_cast<size_t>(uv_stride) * ((h + 1) / 2)), v(u.size()) {
        uint32_t x = seed * 2654435761u + 1;
        for (auto* p : {&y, &u, &v})
            for (uint8_t& b : *p) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                b = static_cast<uint8_t>(x >> 24);
            }
    }
    I420Frame frame() const { return {y.data(), u.data(), v.data(), width, height, y_stride, uv_stride}; }
    int32_t width, height, y_stride, uv_stride;
    std::vector<uint8_t> y, u, v;
};

// Assorted sizes: tiny, odd, the network's own, camera sizes and 4K.
std::vector<Frame> assorted_frames(bool with_large) {
    struct Size {
        int32_t w, h, pad;
    };
    std::vector<Size> sizes = {{1, 1, 0},     {2, 2, 3},     {3, 5, 1},     {17, 9, 0},     {97, 65, 7},
                               {224, 224, 0}, {223, 225, 5}, {641, 481, 2}, {1280, 720, 64}};
    if (with_large) {
        sizes.push_back({1920, 1080, 0});
        sizes.push_back({3840, 2160, 32});
        sizes.push_back({4097, 3, 1});
    }
    std::vector<Frame> frames;
    uint32_t seed = 1;
    for (const Size& s : sizes) frames.emplace_back(s.w, s.h, s.pad, seed++);
    return frames;
}

// Resident bytes of this process.
int64_t resident_bytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    long long pages = 0, resident = 0;
    if (f == nullptr) return -1;
    const int n = std::fscanf(f, "%lld %lld", &pages, &resident);
    std::fclose(f);
    return n == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

// Bytes the C heap has handed out and not taken back.
int64_t heap_in_use() { return static_cast<int64_t>(mallinfo2().uordblks); }

void expect_softmax(const float* s) {
    float sum = 0;
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(std::isfinite(s[k]));
        sum += s[k];
    }
    EXPECT_NEAR(sum, 1.0f, 1e-4f);
}

}  // namespace

TEST(Soak, AssortedFramesKeepResidentSizeFlat) {
    const std::vector<Frame> frames = assorted_frames(true);
    const int64_t total = soak_frames();
    testing::internal::CaptureStdout();  // the engine's start-up diagnostics
    JHWrapper* object = create_object();
    ASSERT_NE(object, nullptr);
    ASSERT_TRUE(object->init());
    // Warm-up: every size once (scratch rows, first runs).
    for (const Frame& f : frames) {
        float s[3];
        ASSERT_TRUE(object->process(f.frame(), s));
    }
    testing::internal::GetCapturedStdout();

    const int64_t rss_start = resident_bytes(), heap_start = heap_in_use();
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < total; ++i) {
        const Frame& f = frames[static_cast<size_t>(i) % frames.size()];
        float s[3];
        ASSERT_TRUE(object->process(f.frame(), s)) << "frame " << i;
        if (i % 97 == 0) expect_softmax(s);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const int64_t rss_end = resident_bytes(), heap_end = heap_in_use();
    destroy_object(object);

    const double fps = static_cast<double>(total) / seconds;
    std::printf("soak: %lld frames of %zu sizes in %.1f s, %.1f frames/s; resident %.2f -> %.2f MiB, heap %lld -> %lld "
                "bytes\n",
                static_cast<long long>(total), frames.size(), seconds, fps, rss_start / 1048576.0,
                rss_end / 1048576.0, static_cast<long long>(heap_start), static_cast<long long>(heap_end));
    RecordProperty("frames_per_second", std::to_string(fps));
    RecordProperty("resident_growth_bytes", std::to_string(rss_end - rss_start));
#ifdef TAVRO_SOAK_SANITIZED
    // The sanitizers hold freed memory back (quarantine, shadow): the
    // figures are printed, not judged.
#else
    EXPECT_LE(rss_end - rss_start, 1 << 20) << "resident size grew over the run";
    EXPECT_LE(heap_end - heap_start, 64 << 10) << "heap grew over the run";
#endif
}

TEST(Soak, CreateInitDestroyCycles) {
    const int64_t cycles = std::max<int64_t>(6, soak_frames() / 20);
    const Frame frame(97, 65, 3, 7);
    float first[3] = {0, 0, 0};
    int64_t heap_warm = 0, rss_warm = 0;
    testing::internal::CaptureStdout();
    for (int64_t c = 0; c < cycles; ++c) {
        JHWrapper* object = create_object();
        ASSERT_NE(object, nullptr);
        ASSERT_TRUE(object->init());
        if (c % 3 == 1) {
            ASSERT_TRUE(object->init());  // init again replaces the net
        }
        float s[3];
        ASSERT_TRUE(object->process(frame.frame(), s));
        if (c == 0) std::memcpy(first, s, sizeof first);
        EXPECT_EQ(std::memcmp(first, s, sizeof s), 0) << "cycle " << c;
        destroy_object(object);
        // Baseline after the warm-up cycles (the second one inits twice):
        // the C heap's own thresholds settle on the first large blocks.
        if (c == 2) {
            heap_warm = heap_in_use();
            rss_warm = resident_bytes();
        }
    }
    testing::internal::GetCapturedStdout();
    const int64_t heap_end = heap_in_use(), rss_end = resident_bytes();
    std::printf("cycles: %lld; heap %lld -> %lld bytes, resident %.2f -> %.2f MiB\n", static_cast<long long>(cycles),
                static_cast<long long>(heap_warm), static_cast<long long>(heap_end),
                rss_warm / 1048576.0, rss_end / 1048576.0);
#ifdef TAVRO_SOAK_LSAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks (report above)";
#endif
#ifndef TAVRO_SOAK_SANITIZED
    // The heap is the measure here; resident size follows the C heap's
    // trimming and is printed only.
    EXPECT_LE(heap_end - heap_warm, 64 << 10) << "heap grew across object lifetimes";
#endif
}

class Streams : public ::testing::TestWithParam<int> {};

TEST_P(Streams, ObjectsOnThreadsScoreAsOneThreadBitForBit) {
    const int threads = GetParam();
    const std::vector<Frame> frames = assorted_frames(false);
    const int64_t per_thread = std::max<int64_t>(static_cast<int64_t>(frames.size()), soak_frames() / 8);

    // Every thread runs the same sequence: frame i of the list, in turn.
    auto run = [&frames, per_thread](std::vector<float>* out, bool* ok) {
        *ok = false;
        JHWrapper* object = create_object();
        if (object == nullptr) return;
        if (!object->init()) {
            destroy_object(object);
            return;
        }
        out->resize(static_cast<size_t>(per_thread) * 3);
        for (int64_t i = 0; i < per_thread; ++i)
            if (!object->process(frames[static_cast<size_t>(i) % frames.size()].frame(), &(*out)[i * 3])) {
                destroy_object(object);
                return;
            }
        destroy_object(object);
        *ok = true;
    };

    testing::internal::CaptureStdout();
    std::vector<float> alone;
    bool alone_ok = false;
    run(&alone, &alone_ok);
    std::vector<std::vector<float>> got(static_cast<size_t>(threads));
    std::vector<std::thread> pool;
    std::unique_ptr<bool[]> oks(new bool[static_cast<size_t>(threads)]);
    for (int t = 0; t < threads; ++t) pool.emplace_back(run, &got[static_cast<size_t>(t)], &oks[t]);
    for (std::thread& th : pool) th.join();
    testing::internal::GetCapturedStdout();

    ASSERT_TRUE(alone_ok);
    for (int t = 0; t < threads; ++t) {
        ASSERT_TRUE(oks[t]) << "thread " << t;
        ASSERT_EQ(got[static_cast<size_t>(t)].size(), alone.size());
        EXPECT_EQ(std::memcmp(got[static_cast<size_t>(t)].data(), alone.data(), alone.size() * sizeof(float)), 0)
            << "thread " << t << " of " << threads << " differs from the single-thread scores";
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, Streams, ::testing::Values(2, 4, 8),
                         [](const ::testing::TestParamInfo<int>& i) { return std::to_string(i.param); });
