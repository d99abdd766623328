// Many embedded nets in one process: shared weights and planned activations
// lent from a workspace score bit for bit as a net with private copies and a
// buffer per activation does, at every CPU level, for the first net and the
// hundredth, on a workspace full of stale values, with nets built, run and
// destroyed on eight threads at once; and a steady frame allocates nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "libTavroAI/activation_plan.h"
#include "libTavroAI/net.h"
#include "libTavroAI/run_env.h"
#include "model/embedded_model.h"
#include "model/model_test_support.h"
#include "support/capture_stdout.h"
#include "support/cpu_levels.h"

// Counts the C++ allocations of a thread while it asks to.
namespace {
thread_local bool t_counting = false;
thread_local uint64_t t_news = 0;
}  // namespace

// (g++ takes the free in a replaced delete for a mismatch.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// Every unaligned form, so that each allocation meets its own release.
void* operator new(size_t size) {
    if (t_counting) ++t_news;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    if (t_counting) ++t_news;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using namespace TAVRO_ZOVUVIDE;
using tavro_test::CpuLevel;
using tavro_test::StdoutCapture;

struct Scores {
    float v[3];
    bool operator==(const Scores& o) const { return std::memcmp(v, o.v, sizeof v) == 0; }
};

// The net as it was before nets shared anything: weights converted for it
// alone, a buffer per activation.
std::unique_ptr<Net> private_net() {
    NetDescription d = embedded_model_description();
    d.static_weights = false;
    x86::RunEnv* env = new x86::RunEnv();
    std::unique_ptr<Net> net(build_net(d, env));
    net->keep_intermediates = true;
    return net;
}

std::vector<Scores> reference_scores(const std::vector<model_test::SyntheticImage>& images) {
    std::unique_ptr<Net> net = private_net();
    std::vector<Scores> out(images.size());
    for (size_t i = 0; i < images.size(); ++i) net->classify_image(images[i].rgb.data(), out[i].v);
    return out;
}

class StreamsAtLevel : public ::testing::TestWithParam<CpuLevel> {};

TEST_P(StreamsAtLevel, FirstAndHundredthNetScoreAsPrivateCopiesDo) {
    TAVRO_REQUIRE_CPU_LEVEL(GetParam());
    tavro_test::ScopedCpuLevel level(GetParam());
    const auto images = model_test::synthetic_images();
    StdoutCapture quiet;
    const std::vector<Scores> expected = reference_scores(images);

    std::vector<std::unique_ptr<Net>> nets;
    for (size_t i = 0; i < 100; ++i) {
        nets.emplace_back(create_embedded_net());
        // Whatever the last net left in the workspace, and NaN bytes on top.
        fill_last_activation_workspace(0xFF);
        const size_t k = i % images.size();
        Scores s;
        nets.back()->classify_image(images[k].rgb.data(), s.v);
        ASSERT_TRUE(s == expected[k]) << "net " << i << ", image " << images[k].name;
    }
    // The first net again, after ninety-nine others ran in its workspace.
    for (size_t k = 0; k < images.size(); ++k) {
        Scores s;
        nets.front()->classify_image(images[k].rgb.data(), s.v);
        EXPECT_TRUE(s == expected[k]) << "first net, image " << images[k].name;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, StreamsAtLevel, ::testing::ValuesIn(tavro_test::all_cpu_levels()),
                         [](const ::testing::TestParamInfo<CpuLevel>& i) {
                             return std::string(tavro_test::cpu_level_name(i.param));
                         });

// After its first frame a net allocates nothing: no tensor buffer, no C++
// object, at any level and whichever net ran last on the thread.
TEST(Streams, SteadyFramesAllocateNothing) {
    const auto images = model_test::synthetic_images();
    StdoutCapture quiet;
    for (CpuLevel level : tavro_test::all_cpu_levels()) {
        if (!tavro_test::machine_supports(level)) continue;
        tavro_test::ScopedCpuLevel scoped(level);
        std::unique_ptr<Net> a(create_embedded_net()), b(create_embedded_net());
        float s[3];
        a->classify_image(images[0].rgb.data(), s);
        b->classify_image(images[1].rgb.data(), s);
        const uint64_t buffers = tensor_heap_buffers_on_this_thread();
        t_news = 0;
        t_counting = true;
        {
            // The count sees an allocation.
            auto probe = std::make_unique<std::vector<char>>(64);
            volatile char sink = (*probe)[7];
            (void)sink;
        }
        ASSERT_GE(t_news, 1u);
        t_news = 0;
        for (size_t k = 0; k < 4; ++k) {
            a->classify_image(images[k].rgb.data(), s);
            b->classify_image(images[k + 1].rgb.data(), s);
        }
        t_counting = false;
        EXPECT_EQ(tensor_heap_buffers_on_this_thread(), buffers) << tavro_test::cpu_level_name(level);
        EXPECT_EQ(t_news, 0u) << tavro_test::cpu_level_name(level);
    }
}

// Eight threads build nets, classify, hand every other net to whichever
// thread takes it next (which runs it in its own workspace and destroys it)
// and destroy the rest, all at once; every score is the private net's, bit
// for bit. Short enough for the thread sanitizer.
TEST(Streams, EightThreadsBuildClassifyAndDestroyNets) {
    const auto images = model_test::synthetic_images();
    StdoutCapture quiet;
    const std::vector<Scores> expected = reference_scores(images);
    constexpr int kThreads = 8;
    constexpr int kRounds = 3;

    std::mutex handed_mutex;
    std::vector<std::unique_ptr<Net>> handed;
    std::atomic<int> mismatches{0};
    auto check = [&](Net& net, size_t k) {
        Scores s;
        net.classify_image(images[k].rgb.data(), s.v);
        if (!(s == expected[k])) ++mismatches;
    };
    auto worker = [&](int t) {
        for (int round = 0; round < kRounds; ++round) {
            std::unique_ptr<Net> net(create_embedded_net());
            const size_t k = size_t(t + round) % images.size();
            check(*net, k);
            check(*net, (k + 1) % images.size());
            std::unique_ptr<Net> taken;
            {
                std::lock_guard<std::mutex> lock(handed_mutex);
                if (round % 2 == 0) handed.push_back(std::move(net));
                if (!handed.empty()) {
                    taken = std::move(handed.back());
                    handed.pop_back();
                }
            }
            if (taken != nullptr) check(*taken, (k + 2) % images.size());
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
    for (std::thread& th : threads) th.join();
    for (auto& net : handed) check(*net, 0);
    handed.clear();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
