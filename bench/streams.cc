// Many streams in one process: one embedded net per stream, as one inspector
// per stream.
//
//   BM_ResidentPerNet/N      resident memory per added net (run these alone, first:
//                            memory that earlier benchmarks gave back would be
//                            reused and hide the growth): N nets built after
//                            a first one (which pays for the process's shared
//                            weights and a workspace), one frame each; the
//                            VmRSS difference over N ("rss_per_net_kB"); one
//                            iteration, the timing means nothing
//   BM_RoundRobin/N          N nets on one thread, classified in turn, one
//                            frame per iteration ("frames_per_s")
//   BM_Threads/T             T threads with 8 nets each, round-robin on each
//                            thread: "fps_per_thread" and "fps_total" over
//                            wall time, "fps_per_thread_cpu" over each
//                            thread's processor time
//   BM_SecondNetFirstFrame   with one net alive: create_embedded_net plus the
//                            first classify_image of another (its teardown is
//                            not timed); "page_faults" per frame, the creation,
//                            the first and (untimed) the second classify_image
//                            in microseconds, and "extra_us": creation plus
//                            first frame less a steady frame (each net is
//                            destroyed before the next: a stream that
//                            replaces one that ended)
//   BM_AddedNetFirstFrame    the same, every net kept alive to the end: an
//                            added stream, whose first frame cannot reuse
//                            the pages of a net destroyed before it
//   BM_*/own                 the same with Net::keep_intermediates set: every
//                            activation in a buffer of its own, as without a
//                            plan (weights still shared)
//
// Compare ratios within one run, pinned and interleaved, e.g.
//   taskset -c 11 build/bench/bench_streams --benchmark_filter='RoundRobin|FirstFrame'
//       --benchmark_enable_random_interleaving=true --benchmark_repetitions=5
// and run the thread benchmarks on as many cores as they use.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "bench_support.h"
#include "libTavroAI/activation_plan.h"
#include "libTavroAI/net.h"
#include "libTavroAI/weight_cache.h"
#include "model/embedded_model.h"

using namespace TAVRO_ZOVUVIDE;

namespace {

const std::vector<uint8_t>& image() {
    static const std::vector<uint8_t> img = tavro_bench::test_image();
    return img;
}

// The builder prints its feature lines and timings on every net: keep them
// out of the report. One at a time (threads build their nets at once), and
// nested on one thread.
class QuietStdout {
public:
    QuietStdout() : lock_(mutex()) {
        std::fflush(stdout);
        saved_ = dup(1);
        FILE* null = std::fopen("/dev/null", "w");
        if (null != nullptr) {
            dup2(fileno(null), 1);
            std::fclose(null);
        }
    }
    ~QuietStdout() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, 1);
            close(saved_);
        }
    }

private:
    static std::recursive_mutex& mutex() {
        static std::recursive_mutex m;
        return m;
    }
    std::lock_guard<std::recursive_mutex> lock_;
    int saved_ = -1;
};

// A net that has run one frame.
std::unique_ptr<Net> warm_net(bool own_buffers) {
    QuietStdout quiet;
    std::unique_ptr<Net> net(create_embedded_net());
    net->keep_intermediates = own_buffers;
    float scores[3];
    net->classify_image(image().data(), scores);
    return net;
}

std::vector<std::unique_ptr<Net>> warm_nets(int count, bool own_buffers) {
    std::vector<std::unique_ptr<Net>> nets;
    for (int i = 0; i < count; ++i) nets.push_back(warm_net(own_buffers));
    return nets;
}

long minor_faults() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void BM_ResidentPerNet(benchmark::State& state, bool own_buffers) {
    const int count = int(state.range(0));
    for (auto _ : state) {
        std::unique_ptr<Net> first = warm_net(own_buffers);
        const long before = tavro_bench::resident_kb();
        std::vector<std::unique_ptr<Net>> nets = warm_nets(count, own_buffers);
        const long after = tavro_bench::resident_kb();
        state.counters["rss_per_net_kB"] = double(after - before) / count;
        state.counters["shared_weights_kB"] = double(weight_cache_stats().bytes) / 1024;
        state.counters["workspaces_kB"] = double(activation_workspace_stats().bytes) / 1024;
    }
}

// One frame per iteration, the nets in turn.
void classify_in_turn(benchmark::State& state, const std::vector<std::unique_ptr<Net>>& nets) {
    float scores[3];
    size_t next = 0;
    for (auto _ : state) {
        nets[next]->classify_image(image().data(), scores);
        benchmark::DoNotOptimize(scores);
        if (++next == nets.size()) next = 0;
    }
}

void BM_RoundRobin(benchmark::State& state, bool own_buffers) {
    classify_in_turn(state, warm_nets(int(state.range(0)), own_buffers));
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

double thread_cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_Threads(benchmark::State& state) {
    const std::vector<std::unique_ptr<Net>> nets = warm_nets(8, false);
    const double cpu_start = thread_cpu_seconds();
    classify_in_turn(state, nets);
    const double cpu = thread_cpu_seconds() - cpu_start;
    const double frames = double(state.iterations());
    // Frames per second of the thread's own processor time: what the
    // threads cost each other (shared caches, memory), without the time a
    // loaded machine keeps them waiting.
    state.counters["fps_per_thread_cpu"] = benchmark::Counter(cpu > 0 ? frames / cpu : 0, benchmark::Counter::kAvgThreads);
    state.counters["fps_per_thread"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
    state.counters["fps_total"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}

// `keep`: every net stays alive to the end, so that each is an added
// stream whose first frame finds no memory a destroyed net gave back.
void second_net_first_frame(benchmark::State& state, bool own_buffers, bool keep) {
    std::unique_ptr<Net> first = warm_net(own_buffers);
    std::vector<std::unique_ptr<Net>> kept;
    QuietStdout quiet;
    float scores[3];
    long faults = 0;
    double create_s = 0, first_s = 0, second_s = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const long before = minor_faults();
        const auto t0 = Clock::now();
        std::unique_ptr<Net> net(create_embedded_net());
        net->keep_intermediates = own_buffers;
        const auto t1 = Clock::now();
        net->classify_image(image().data(), scores);
        benchmark::DoNotOptimize(scores);
        const auto t2 = Clock::now();
        state.PauseTiming();
        faults += minor_faults() - before;
        // The same net's second frame, for the part of the first one that
        // is not the network's work.
        const auto t3 = Clock::now();
        net->classify_image(image().data(), scores);
        const auto t4 = Clock::now();
        create_s += std::chrono::duration<double>(t1 - t0).count();
        first_s += std::chrono::duration<double>(t2 - t1).count();
        second_s += std::chrono::duration<double>(t4 - t3).count();
        if (keep)
            kept.push_back(std::move(net));
        else
            net.reset();
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["page_faults"] = benchmark::Counter(double(faults), benchmark::Counter::kAvgIterations);
    state.counters["create_us"] = create_s / n * 1e6;
    state.counters["first_classify_us"] = first_s / n * 1e6;
    state.counters["second_classify_us"] = second_s / n * 1e6;
    state.counters["extra_us"] = (create_s + first_s - second_s) / n * 1e6;
}

void BM_SecondNetFirstFrame(benchmark::State& state, bool own_buffers) {
    second_net_first_frame(state, own_buffers, false);
}

void BM_AddedNetFirstFrame(benchmark::State& state) { second_net_first_frame(state, false, true); }

int all_cores_but_one() {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return cores > 2 ? int(cores - 1) : 1;
}

}  // namespace

BENCHMARK_CAPTURE(BM_ResidentPerNet, planned, false)->Arg(1)->Arg(8)->Arg(32)->Iterations(1);
BENCHMARK_CAPTURE(BM_ResidentPerNet, own, true)->Arg(1)->Arg(8)->Arg(32)->Iterations(1);
BENCHMARK_CAPTURE(BM_RoundRobin, planned, false)->Arg(1)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundRobin, own, true)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Threads)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->Threads(all_cores_but_one())
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SecondNetFirstFrame, planned, false)->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK_CAPTURE(BM_SecondNetFirstFrame, own, true)->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(BM_AddedNetFirstFrame)->Unit(benchmark::kMicrosecond)->Iterations(50);

BENCHMARK_MAIN();
