// Peer benchmark: the embedded content model in our engine, in ONNX Runtime
// (onnxruntime-node, run by a node worker, on the model
// tools/model/export_onnx.py writes) and in XNNPACK (its subgraph API on the
// same weights, xnnpack_net.h), each on one thread, interleaved in one run,
// next to the FMA peak this binary measures at 256 and 512 bits.
//
//   BM_FmaPeak/256, BM_FmaPeak/512   the core's FMA peak per register width
//   BM_Net/ours                      our net at the level the machine has
//   BM_Net/ours_avx2                 our net with AVX-512 masked (what an
//                                    AVX2-only machine runs)
//   BM_Net/onnxruntime               ONNX Runtime's session.run, timed by
//                                    the worker (manual time)
//   BM_Net/xnnpack                   xnn_invoke_runtime
//
// Before the runs the three engines score the same three images and the
// program prints the largest difference to our scores (they must agree
// within 1e-4); after them, each engine's median, the ratios and the shares
// of the peaks. Run it through bench/peers/run.sh, which installs the peers,
// exports the model and pins the program to one core:
//
//   taskset -c 14 build/bench/peers/bench_peers --peers_model=model.onnx
//       --peers_ort_modules=tools/model/ort/node_modules
//       --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
//
// Our net is timed from bytes (classify_image normalises the image and
// applies the softmax inside the timed call); the peers get the float input
// ready-made, and ONNX Runtime's time includes the node binding's call.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cpu/cpu_info.h"
#include "fma_peak.h"
#include "libTavroAI/net.h"
#include "libTavroAI/net_input.h"
#include "model/embedded_model.h"
#include "support/cpu_levels.h"
#include "xnnpack_net.h"

using namespace TAVRO_ZOVUVIDE;

namespace {

constexpr size_t kImageBytes = size_t(kNetInputSide) * kNetInputSide * kNetInputChannels;
constexpr double kAgreement = 1e-4;

std::string g_model;        // --peers_model
std::string g_ort_modules;  // --peers_ort_modules
std::string g_node = "node";

// Images the engines score: a structured one (the one every run times), a
// smooth gradient and plain noise.
std::vector<std::vector<uint8_t>> check_images() {
    std::vector<std::vector<uint8_t>> v{tavro_bench::test_image()};
    std::vector<uint8_t> gradient(kImageBytes), noise(kImageBytes);
    uint32_t s = 12345u;
    for (size_t i = 0; i < kImageBytes; ++i) {
        const size_t px = i / kNetInputChannels, x = px % kNetInputSide, y = px / kNetInputSide;
        gradient[i] = uint8_t((x + 2 * y + 60 * (i % kNetInputChannels)) & 255);
        s = s * 1664525u + 1013904223u;
        noise[i] = uint8_t(s >> 24);
    }
    v.push_back(gradient);
    v.push_back(noise);
    return v;
}

// The node worker running ONNX Runtime (ort_worker.js), over two pipes.
class OrtWorker {
public:
    bool start() {
        int to_child[2], from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) return fail("pipe");
        const std::string script = std::string(TAVRO_PEERS_DIR) + "/ort_worker.js";
        pid_ = fork();
        if (pid_ < 0) return fail("fork");
        if (pid_ == 0) {
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            close(to_child[1]);
            close(from_child[0]);
            execlp(g_node.c_str(), g_node.c_str(), script.c_str(), g_ort_modules.c_str(), g_model.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        in_ = fdopen(to_child[1], "w");
        out_ = fdopen(from_child[0], "r");
        const std::string ready = read_line();
        if (ready.rfind("ready ", 0) != 0) return fail("worker: " + (ready.empty() ? "no answer" : ready));
        version_ = ready.substr(6);
        return true;
    }
    ~OrtWorker() {
        if (in_) {
            std::fputs("quit\n", in_);
            std::fclose(in_);
        }
        if (out_) std::fclose(out_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    std::string ask(const std::string& line) {
        std::fputs((line + "\n").c_str(), in_);
        std::fflush(in_);
        return read_line();
    }
    bool image(const std::string& path) { return ask("image " + path) == "ok" || fail("worker refused " + path); }
    bool scores(float* s) {
        std::istringstream in(ask("scores"));
        return static_cast<bool>(in >> s[0] >> s[1] >> s[2]) || fail("worker gave no scores");
    }
    // Nanoseconds of one session.run, or a negative value on failure.
    double time_one() {
        const std::string t = ask("time 1");
        char* end = nullptr;
        const double ns = std::strtod(t.c_str(), &end);
        return end != t.c_str() ? ns : -1;
    }
    const std::string& error() const { return error_; }
    const std::string& version() const { return version_; }

private:
    bool fail(const std::string& what) {
        if (error_.empty()) error_ = what;
        return false;
    }
    std::string read_line() {
        std::string s;
        for (int ch; out_ && (ch = std::fgetc(out_)) != EOF && ch != '\n';) s += char(ch);
        return s;
    }
    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
    std::string error_, version_;
};

std::unique_ptr<OrtWorker> g_ort;
std::unique_ptr<tavro_peers::XnnpackNet> g_xnn;
int64_t g_flops = 0;

void BM_FmaPeak(benchmark::State& state) {
    const bool wide = state.range(0) == 512;
    tavro_bench::fma_peak_benchmark(state, wide ? cpu_has_avx512f() : cpu_has_avx_fma(),
                                    wide ? tavro_bench::FmaWidth::k512 : tavro_bench::FmaWidth::k256);
}

void BM_Ours(benchmark::State& state, bool mask_avx512) {
    // The AVX2 + FMA level masks AVX-512; null: the machine's own features.
    const tavro_test::CpuLevel avx2 = tavro_test::CpuLevel::kAvx2Fma;
    const tavro_test::CpuLevel* level = mask_avx512 ? &avx2 : nullptr;
    if (!tavro_bench::level_available(state, level)) return;
    tavro_bench::LevelScope at(level);
    std::unique_ptr<Net> net(create_embedded_net());
    const std::vector<uint8_t> image = tavro_bench::test_image();
    float scores[3];
    net->classify_image(image.data(), scores);  // warm-up: prepares the net
    for (auto _ : state) {
        net->classify_image(image.data(), scores);
        benchmark::DoNotOptimize(scores);
    }
    g_flops = net->total_flops;
}

void BM_OnnxRuntime(benchmark::State& state) {
    if (!g_ort) {
        state.SkipWithError("ONNX Runtime worker not running");
        return;
    }
    g_ort->time_one();  // warm-up
    for (auto _ : state) {
        const double ns = g_ort->time_one();
        if (ns < 0) {
            state.SkipWithError("ONNX Runtime worker failed");
            return;
        }
        state.SetIterationTime(ns * 1e-9);
    }
}

void BM_Xnnpack(benchmark::State& state) {
    if (!g_xnn || !g_xnn->ok()) {
        state.SkipWithError("XNNPACK net not built");
        return;
    }
    g_xnn->set_image(tavro_bench::test_image().data());
    g_xnn->run();  // warm-up
    for (auto _ : state) {
        g_xnn->run();
        benchmark::DoNotOptimize(g_xnn->scores());
    }
}

// Seconds per frame of every repetition, by benchmark name.
std::map<std::string, std::vector<double>> g_times;
std::map<int, double> g_peak;  // FLOP/s by register width

// Shows the aggregates of repeated benchmarks (every run of the others) and
// keeps every repetition for the summary.
class Collector : public benchmark::ConsoleReporter {
public:
    Collector() : ConsoleReporter(OO_Tabular) {}  // no colour codes: the output goes into logs
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate || r.repetitions <= 1) shown.push_back(r);
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            std::string name = r.benchmark_name();
            const size_t slash = name.find("/manual_time");
            if (slash != std::string::npos) name.erase(slash);
            if (name.rfind("BM_FmaPeak/", 0) == 0) {
                auto it = r.counters.find("FLOPS");
                const int width = std::atoi(name.c_str() + 11);
                if (it != r.counters.end()) g_peak[width] = std::max(g_peak[width], double(it->second));
            } else {
                g_times[name].push_back(r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit));
            }
        }
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The file through which the ONNX Runtime worker gets an image: made with
// mkstemp (a fresh name, opened exclusively), rewritten for each image,
// removed on destruction.
class ImageFile {
public:
    ImageFile() {
        const char* dir = std::getenv("TMPDIR");
        std::string t = std::string(dir && *dir ? dir : "/tmp") + "/tavro-peers-XXXXXX";
        std::vector<char> name(t.begin(), t.end());
        name.push_back('\0');
        fd_ = mkstemp(name.data());
        if (fd_ >= 0) path_ = name.data();
    }
    ~ImageFile() {
        if (fd_ >= 0) {
            close(fd_);
            unlink(path_.c_str());
        }
    }
    bool write(const std::vector<uint8_t>& image) {
        return fd_ >= 0 && pwrite(fd_, image.data(), image.size(), 0) == ssize_t(image.size());
    }
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// The largest score difference of each peer to our net over the check
// images; false when a peer that runs disagrees by more than kAgreement.
bool check_agreement(bool* ort_ok, bool* xnn_ok) {
    const std::vector<std::vector<uint8_t>> images = check_images();
    std::unique_ptr<Net> net(create_embedded_net());
    double ort_worst = 0, xnn_worst = 0;
    ImageFile file;
    for (size_t i = 0; i < images.size(); ++i) {
        float ours[3], theirs[3];
        net->classify_image(images[i].data(), ours);
        std::printf("image %zu: ours %.7f %.7f %.7f", i, ours[0], ours[1], ours[2]);
        if (*ort_ok) {
            *ort_ok = file.write(images[i]) && g_ort->image(file.path()) && g_ort->scores(theirs);
            if (*ort_ok) {
                for (int k = 0; k < 3; ++k) ort_worst = std::max(ort_worst, double(std::fabs(theirs[k] - ours[k])));
                std::printf("  onnxruntime %.7f %.7f %.7f", theirs[0], theirs[1], theirs[2]);
            }
        }
        if (*xnn_ok) {
            g_xnn->set_image(images[i].data());
            *xnn_ok = g_xnn->run();
            for (int k = 0; k < 3 && *xnn_ok; ++k)
                xnn_worst = std::max(xnn_worst, double(std::fabs(g_xnn->scores()[k] - ours[k])));
            if (*xnn_ok) std::printf("  xnnpack %.7f %.7f %.7f", g_xnn->scores()[0], g_xnn->scores()[1], g_xnn->scores()[2]);
        }
        std::printf("\n");
    }
    bool agree = true;
    if (*ort_ok) {
        std::printf("ONNX Runtime: largest score difference to ours %.3g (limit %.0e): %s\n", ort_worst, kAgreement,
                    ort_worst <= kAgreement ? "agree" : "DISAGREE");
        agree = agree && ort_worst <= kAgreement;
    }
    if (*xnn_ok) {
        std::printf("XNNPACK: largest score difference to ours %.3g (limit %.0e): %s\n", xnn_worst, kAgreement,
                    xnn_worst <= kAgreement ? "agree" : "DISAGREE");
        agree = agree && xnn_worst <= kAgreement;
    }
    // Make the benchmarks time the structured image again.
    if (*ort_ok) *ort_ok = file.write(images[0]) && g_ort->image(file.path());
    return agree;
}

void print_summary(const std::string& ort_version) {
    const double ours = median(g_times["BM_Net/ours"]);
    std::vector<std::pair<std::string, std::string>> rows = {
        {"BM_Net/ours", cpu_has_avx512() ? "ours (AVX-512 rows)" : "ours (the machine's rows)"},
        {"BM_Net/ours_avx2", "ours, AVX-512 masked (AVX2 rows)"},
        {"BM_Net/onnxruntime", "ONNX Runtime " + ort_version},
        {"BM_Net/xnnpack", "XNNPACK (libxnnpack-dev)"},
    };
    const double p512 = g_peak.count(512) ? g_peak[512] : 0, p256 = g_peak.count(256) ? g_peak[256] : 0;
    std::printf("\nsummary: one thread, medians of the interleaved repetitions, %.2f MFLOP per frame\n",
                g_flops * 1e-6);
    std::printf("  %-36s %9s %6s %9s %8s %8s %8s\n", "engine", "median ms", "runs", "vs ours", "GFLOP/s", "of 512b",
                "of 256b");
    double best_peer = 0;
    for (const auto& row : rows) {
        auto it = g_times.find(row.first);
        if (it == g_times.end() || it->second.empty()) {
            std::printf("  %-36s %9s\n", row.second.c_str(), "not run");
            continue;
        }
        const double m = median(it->second);
        if (row.first == "BM_Net/onnxruntime" || row.first == "BM_Net/xnnpack")
            best_peer = best_peer == 0 ? m : std::min(best_peer, m);
        const double gflops = g_flops / m * 1e-9;
        // A share is left out when its probe did not run (filtered, or no AVX-512).
        auto share = [&](double peak) {
            char buf[16];
            if (peak > 0)
                std::snprintf(buf, sizeof(buf), "%7.1f%%", 100 * gflops * 1e9 / peak);
            else
                std::snprintf(buf, sizeof(buf), "%8s", "-");
            return std::string(buf);
        };
        std::printf("  %-36s %9.3f %6zu %9.2f %8.1f %s %s\n", row.second.c_str(), m * 1e3, it->second.size(),
                    ours > 0 ? m / ours : 0, gflops, share(p512).c_str(), share(p256).c_str());
    }
    std::printf("FMA peak measured here: 512-bit %.1f GFLOP/s, 256-bit %.1f GFLOP/s\n", p512 * 1e-9, p256 * 1e-9);
    if (ours > 0 && best_peer > 0)
        std::printf("ours / best peer: %.3f (%.3f ms against %.3f ms)\n", ours / best_peer, ours * 1e3,
                    best_peer * 1e3);
}

bool take_flag(const char* arg, const char* name, std::string* value) {
    const size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
    *value = arg + n + 1;
    return true;
}

}  // namespace

BENCHMARK(BM_FmaPeak)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, ours, false)->Name("BM_Net/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, ours_avx2, true)->Name("BM_Net/ours_avx2")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnnxRuntime)->Name("BM_Net/onnxruntime")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Xnnpack)->Name("BM_Net/xnnpack")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (take_flag(argv[i], "--peers_model", &g_model) || take_flag(argv[i], "--peers_ort_modules", &g_ort_modules) ||
            take_flag(argv[i], "--peers_node", &g_node))
            continue;
        std::fprintf(stderr, "unknown argument %s\n", argv[i]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);

    bool ort_ok = false;
    if (!g_model.empty() && !g_ort_modules.empty()) {
        g_ort.reset(new OrtWorker);
        ort_ok = g_ort->start();
        if (!ort_ok) std::printf("ONNX Runtime not run: %s\n", g_ort->error().c_str());
    } else {
        std::printf("ONNX Runtime not run: give --peers_model and --peers_ort_modules\n");
    }
    if (!ort_ok) g_ort.reset();
    g_xnn.reset(new tavro_peers::XnnpackNet);
    bool xnn_ok = g_xnn->ok();
    if (!xnn_ok) std::printf("XNNPACK not run: %s\n", g_xnn->error().c_str());

    const bool agree = check_agreement(&ort_ok, &xnn_ok);
    if (!ort_ok) g_ort.reset();
    if (!xnn_ok) g_xnn.reset();

    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(g_ort ? g_ort->version() : "");
    g_ort.reset();
    g_xnn.reset();
    benchmark::Shutdown();
    return agree ? 0 : 1;
}
