// Net preparation, the run loop and its diagnostics, clear and classify_image,
// on small nets built from record tables through the registry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "libTavroAI/buffer_arena.h"
#include "libTavroAI/net.h"
#include "libTavroAI/numeric.h"
#include "libTavroAI/run_env.h"
#include "support/capture_stdout.h"
#include "support/records.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::ModelTables;
using tavro_test::StdoutCapture;

// getline drops the newline, and a final newline adds no empty entry, so the size equals the
// number of printed lines: "a\nb\n" gives 2. A blank line in the middle is kept as an empty
// string.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Counts the hooks the Net calls.
class CountingEnv : public x86::RunEnv {
public:
    int prepare_begin = 0, prepare_end = 0, after_prepare_calls = 0;
    int run_begin = 0, run_end = 0, layer_batch = 0, layer_done = 0, after_run_calls = 0;
    void on_prepare_begin() override { ++prepare_begin; }
    void on_prepare_end() override { ++prepare_end; }
    // The comma operator raises the counter first and then returns 0, so the hook counts without
    // reporting a failure; after_run below does the same.
    int after_prepare(Net&) override { return ++after_prepare_calls, 0; }
    void on_run_begin() override { ++run_begin; }
    void on_run_end() override { ++run_end; }
    void on_layer_batch() override { ++layer_batch; }
    void on_layer_done() override { ++layer_done; }
    int after_run(Net&) override { return ++after_run_calls, 0; }
};

// Builds a net with batch size 1 and an environment of type Env. The net keeps that environment,
// and env_out gives the test a second pointer to it for reading counters or setting flags before
// prepare(). The tables must outlive the net, since its weights point into their arrays.
template <class Env = x86::RunEnv>
std::unique_ptr<Net> build(ModelTables& t, const std::string& in, int h, int w, int c, const std::string& out,
                           Env** env_out = nullptr) {
    StdoutCapture quiet;  // the environment prints its feature lines
    Env* env = new Env();
    if (env_out) *env_out = env;
    std::unique_ptr<Net> net(build_net(t.description(in, 1, h, w, c, out), env));
    return net;
}

// in (4x4x3) -> 1x1 conv to 4 channels -> ReLU -> global average -> out.
void conv_relu_pool(ModelTables& t) {
    std::vector<float> wts(12), bias = {0.5f, -0.25f, 0.f, 1.f};
    // The weights cycle through -0.5, -0.25, 0, 0.25 and 0.5, three for each of the four filters.
    // ComputesThroughTheLayersAndCallsHooks repeats this formula and the bias values, so a change
    // here must be made there too.
    for (int i = 0; i < 12; ++i) wts[size_t(i)] = float(i % 5) * 0.25f - 0.5f;
    t.weight("w1", 4, 1, 1, 3, wts);
    t.weight("b1", 1, 1, 1, 4, bias);
    t.layer("c1", "Conv", {"in", "c1"}, {"w1", "b1"}, {1, 1, 0, 0, 0, 0, 1, 1, 1, 1});
    // The ReLU is a record of its own, but the convolution takes it over when the net runs. Tests
    // that count lines or layers on this net therefore expect c1 and g, not r1.
    t.layer("r1", "Relu", {"c1", "r1"}, {}, {1});
    t.layer("g", "GlobalAveragePool", {"r1", "out"});
}

// Fills the input with a repeating ramp of seven values; with base 0 it runs from -1.5 to 1.5, so
// negative and positive values both reach the ReLU. The tensor must already have its declared
// shape, because element_count() sets the loop's end.
void fill_input(Net& net, const std::string& name, float base) {
    Tensor& in = net.activations[name];
    float* d = in.ensure_data();
    for (int64_t i = 0; i < in.element_count(); ++i) d[i] = base + float(i % 7) * 0.5f - 1.5f;
}

TEST(NetPrepare, RunsOncePrintsWarmupAndConvertsHalfWeights) {
    ModelTables t;
    t.weight_half("w1", 2, 1, 1, 2, {0x3C00, 0xC000, 0x3800, 0x0000});  // 1, -2, 0.5, 0
    t.layer("c1", "Conv", {"in", "out"}, {"w1"}, {1, 1, 0, 0, 0, 0, 1, 1, 1, 1});
    CountingEnv* env = nullptr;
    auto net = build<CountingEnv>(t, "in", 3, 3, 2, "out", &env);

    StdoutCapture cap;
    EXPECT_TRUE(net->prepare());
    const std::string first = cap.finish();
    // regex_match has to cover the whole text, so this also proves that the first prepare() prints
    // nothing but the warmup line.
    EXPECT_TRUE(std::regex_match(first, std::regex("Warmup cost:   [0-9.e+-]+ms\n"))) << first;
    EXPECT_TRUE(net->prepared);
    EXPECT_EQ(env->prepare_begin, 1);
    EXPECT_EQ(env->prepare_end, 1);
    EXPECT_EQ(env->after_prepare_calls, 1);

    Tensor& w = net->weights["w1"];
    ASSERT_NE(w.data, nullptr);
    EXPECT_NE(w.half_data, nullptr) << "the half array stays attached";
    EXPECT_EQ(w.data[0], 1.f);
    EXPECT_EQ(w.data[1], -2.f);
    EXPECT_EQ(w.data[2], 0.5f);
    EXPECT_EQ(w.data[3], 0.f);
    // Two operations for each of the 4 weights at each of the 3 x 3 output positions: 2 * 4 * 9 =
    // 72.
    EXPECT_EQ(net->total_flops, 2 * 4 * 3 * 3);

    StdoutCapture again;
    // A second call returns true at once: it prints nothing and does not call the begin hook
    // again.
    EXPECT_TRUE(net->prepare());
    EXPECT_EQ(again.finish(), "");
    EXPECT_EQ(env->prepare_begin, 1);
}

// In half-precision mode float weights gain a half copy instead, and every
// weight's float buffer (what the kernels read) holds its half values
// widened: half-precision weights, never the zeros of a missing buffer. The
// static float array stays as it was.
TEST(NetPrepare, HalfPrecisionModeGivesFloatWeightsAHalfCopy) {
    ModelTables t;
    t.weight("wf", 1, 1, 1, 4, {1.f, -2.f, 0.5f, 0.1f});
    t.weight_half("wh", 1, 1, 1, 2, {0x3C00, 0x4000});
    t.layer("id", "Activation", {"in", "out"}, {}, {0});
    auto net = build(t, "in", 1, 1, 3, "out");
    net->env->fp16 = true;
    const float* table_array = nullptr;
    for (const WeightRecord& r : t.weight_records)
        if (std::string(r.name) == "wf") table_array = static_cast<const float*>(r.data);
    ASSERT_NE(table_array, nullptr);
    StdoutCapture quiet;
    ASSERT_TRUE(net->prepare());
    const Tensor& wf = net->weights["wf"];
    ASSERT_NE(wf.half_data, nullptr);
    EXPECT_FALSE(wf.half_external);
    EXPECT_EQ(wf.half_data[0], 0x3C00);
    EXPECT_EQ(wf.half_data[1], 0xC000);
    EXPECT_EQ(wf.half_data[2], 0x3800);
    ASSERT_NE(wf.data, nullptr);
    EXPECT_FALSE(wf.data_external);
    EXPECT_NE(wf.data, table_array);
    EXPECT_EQ(wf.data[0], 1.f);
    EXPECT_EQ(wf.data[1], -2.f);
    EXPECT_EQ(wf.data[3], half_to_float_value(wf.half_data[3])) << "the half value, widened";
    EXPECT_NE(wf.data[3], 0.1f);
    EXPECT_EQ(table_array[3], 0.1f) << "the static array is left alone";
    const Tensor& wh = net->weights["wh"];
    ASSERT_NE(wh.data, nullptr);
    EXPECT_EQ(wh.data[0], 1.f);
    EXPECT_EQ(wh.data[1], 2.f);
}

TEST(NetRun, ComputesThroughTheLayersAndCallsHooks) {
    ModelTables t;
    conv_relu_pool(t);
    CountingEnv* env = nullptr;
    auto net = build<CountingEnv>(t, "in", 4, 4, 3, "out", &env);
    fill_input(*net, "in", 0.f);
    {
        StdoutCapture quiet;
        ASSERT_TRUE(net->prepare());
        EXPECT_TRUE(net->run());
        EXPECT_EQ(quiet.finish().find("min max"), std::string::npos) << "diagnostics are off by default";
    }
    // after_run is called on a plain run too, while the begin hook needs debug_mode and the
    // per-layer hook needs profile.
    EXPECT_EQ(env->after_run_calls, 1);
    EXPECT_EQ(env->run_begin, 0) << "debug_mode is off";
    EXPECT_EQ(env->layer_done, 0) << "profile is off";

    // Naive: ReLU(conv) averaged over the 16 pixels.
    const Tensor& in = net->activations["in"];
    // Same formula as in conv_relu_pool, rebuilt here so that the expected result does not depend
    // on the tensors under test.
    const std::vector<float> w = [&] {
        std::vector<float> v(12);
        for (int i = 0; i < 12; ++i) v[size_t(i)] = float(i % 5) * 0.25f - 0.5f;
        return v;
    }();
    const float bias[4] = {0.5f, -0.25f, 0.f, 1.f};
    const Tensor& out = net->activations["out"];
    ASSERT_EQ(out.element_count(), 4);
    // Output o is the mean over 16 pixels of max(0, bias[o] + the sum of input times weight). The
    // input is indexed as NHWC, so pixel p starts at p * 3, and filter o starts at o * 3 because
    // the kernel is 1x1 with 3 channels.
    for (int o = 0; o < 4; ++o) {
        double acc = 0;
        for (int p = 0; p < 16; ++p) {
            double s = bias[o];
            for (int i = 0; i < 3; ++i) s += double(in.data[p * 3 + i]) * w[size_t(o * 3 + i)];
            acc += s > 0 ? s : 0;
        }
        // The reference sums in double and the layers work in float, hence a tolerance instead of
        // equality.
        EXPECT_NEAR(out.data[o], acc / 16, 1e-5) << o;
    }
}

// Buffers made on the way to the end of the first run come from the net's
// arena; later ones from the heap; clearing the net gives every block back.
TEST(NetRun, FirstRunBuffersComeFromTheWarmupArena) {
    ModelTables t;
    conv_relu_pool(t);
    auto net = build(t, "in", 4, 4, 3, "out");
    fill_input(*net, "in", 0.f);
    EXPECT_FALSE(BufferArena::owns(net->activations["in"].data)) << "made before any run: heap";
    // The first result is copied out because the second run writes its own result to the same
    // tensor.
    std::vector<float> first(4), second(4);
    {
        StdoutCapture quiet;
        ASSERT_TRUE(net->prepare());
        ASSERT_TRUE(net->run());
        std::memcpy(first.data(), net->activations["out"].data, 4 * sizeof(float));
        ASSERT_TRUE(net->run());
        std::memcpy(second.data(), net->activations["out"].data, 4 * sizeof(float));
    }
    EXPECT_EQ(first, second);
    ASSERT_NE(net->warmup_arena, nullptr);
    // Zero reserved bytes means the arena was never used, so the ownership checks that follow
    // would not apply. The skip ends the test here, after the two runs have been compared.
    if (net->warmup_arena->reserved_bytes() == 0) GTEST_SKIP() << "this build keeps buffers on the heap";
    // Reached through the layer, so this is the tensor the convolution writes to, whatever its
    // name.
    Tensor& conv_out = *net->layers[0]->outputs[0];
    EXPECT_TRUE(BufferArena::owns(conv_out.data));
    EXPECT_TRUE(BufferArena::owns(net->activations["out"].data));
    EXPECT_GT(net->warmup_arena->live_bytes(), 0u);

    // After the first run a conversion takes its buffer from the heap.
    ASSERT_NE(conv_out.float_data(NCHW), nullptr);
    EXPECT_FALSE(BufferArena::owns(conv_out.data));

    EXPECT_TRUE(net->clear());
    // The arena object outlives clear(), so its counter can still be read. Do not use conv_out
    // from here on, as clear() has deleted the tensors.
    EXPECT_EQ(net->warmup_arena->live_bytes(), 0u);
}

// Every eighth position (8, 16, ...) of the layers that ran calls the hook.
TEST(NetRun, EveryEightLayersHook) {
    for (int layers : {8, 9, 17}) {
        ModelTables t;
        std::string prev = "in";
        // Builds a chain in which each layer reads the output of the one before it; after the
        // loop, prev names the last output, which becomes the net's output. The local name ends
        // with each pass, so the tables have to keep the strings themselves.
        for (int i = 0; i < layers; ++i) {
            const std::string name = "a" + std::to_string(i);
            t.layer(name, "Activation", {prev.c_str(), name.c_str()}, {}, {0});
            prev = name;
        }
        CountingEnv* env = nullptr;
        auto net = build<CountingEnv>(t, "in", 1, 1, 4, prev, &env);
        StdoutCapture quiet;
        net->prepare();
        EXPECT_TRUE(net->run());
        // Positions count from 0 and position 0 does not call the hook, so 8 layers give 0 calls,
        // 9 give 1 and 17 give 2.
        EXPECT_EQ(env->layer_batch, (layers - 1) / 8) << layers << " layers";
    }
}

// Layers marked removed or skip_once never run and never print; run leaves
// skip_once set.
TEST(NetRun, SkipsRemovedAndSkipOnceLayers) {
    ModelTables t;
    t.layer("keep", "Activation", {"in", "a"}, {}, {1});
    t.layer("gone", "Activation", {"a", "b"}, {}, {1});
    t.layer("once", "Activation", {"b", "c"}, {}, {1});
    auto net = build(t, "in", 1, 1, 4, "c");
    ASSERT_EQ(net->layers.size(), 3u);
    // The flags are set by hand on the built net, before prepare(). Profile is switched on so that
    // a layer that runs leaves a line with its name.
    net->layers[1]->removed = true;
    net->layers[2]->skip_once = true;
    net->profile = true;
    fill_input(*net, "in", 0.f);
    StdoutCapture cap;
    net->prepare();
    EXPECT_TRUE(net->run());
    const std::string text = cap.finish();
    EXPECT_NE(text.find("keep:"), std::string::npos) << text;
    EXPECT_EQ(text.find("gone:"), std::string::npos) << text;
    EXPECT_EQ(text.find("once:"), std::string::npos) << text;
    // last_kernel is still null when forward has not run, which backs up the missing profile
    // lines.
    EXPECT_EQ(net->layers[1]->last_kernel, nullptr);
    EXPECT_EQ(net->layers[2]->last_kernel, nullptr);
    EXPECT_TRUE(net->layers[2]->skip_once);
}

TEST(NetRun, FailingLayerFailsTheRunButTheRestStillRuns) {
    ModelTables t;
    t.layer("bad", "BinaryOp", {"in", "in", "a"}, {}, {1});  // op 1: no such operation
    // Reads "in" and not the failed layer's output, so it can succeed by itself. The run result
    // must stay false even though this later layer works.
    t.layer("after", "Activation", {"in", "b"}, {}, {1});
    auto net = build(t, "in", 1, 1, 4, "b");
    StdoutCapture quiet;
    net->prepare();
    EXPECT_FALSE(net->run());
    EXPECT_NE(net->layers[1]->last_kernel, nullptr);
}

// Counts after_run calls; computes nothing and has no outputs.
class ProbeLayer : public Layer {
public:
    int after_runs = 0;
    bool reshape() override { return true; }
    bool forward(core::RunEnv*) override { return true; }
    void after_run() override { ++after_runs; }
};

// debug_mode: run-begin / run-end hooks and per-layer after_run; no profile
// lines and no dumps, while the value ranges still print (with the label,
// which profile makes the run build).
TEST(NetRun, DebugModeCallsRunHooksAndSilencesProfileAndDumps) {
    ModelTables t;
    conv_relu_pool(t);
    CountingEnv* env = nullptr;
    auto net = build<CountingEnv>(t, "in", 4, 4, 3, "out", &env);
    auto* probe = new ProbeLayer();  // owned by the net from here on
    probe->name = "probe";
    // Added straight to the layer list, past the registry, so it runs after g.
    net->layers.push_back(probe);
    fill_input(*net, "in", 0.f);
    // Profile, ranges and dumps are all requested below, so what is missing from the output is
    // missing because of debug_mode.
    env->debug_mode = true;
    net->profile = true;
    net->debug_range = true;
    net->dump_outputs = true;
    net->dump_layers = {"c1", "r1", "g"};
    {
        StdoutCapture quiet;
        ASSERT_TRUE(net->prepare());
    }
    StdoutCapture cap;
    EXPECT_TRUE(net->run());
    const std::vector<std::string> lines = lines_of(cap.finish());
    // The convolution applies the ReLU itself, so r1 is skipped in this run.
    ASSERT_EQ(lines.size(), 2u);
    const std::string labels[] = {"c1:Conv_1x1_4x4x4x3", "g:GlobalAveragePool_4x4_s1x1_4x1x1x4"};
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test;
    // the numbers after "min max:" are left unchecked.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(lines[size_t(i)].rfind(labels[i] + " min max:", 0), 0u) << lines[size_t(i)];
    EXPECT_EQ(env->run_begin, 1);
    EXPECT_EQ(env->run_end, 1);
    EXPECT_EQ(env->after_run_calls, 1);
    EXPECT_EQ(env->layer_done, 0) << "no per-layer timing in debug mode";
    EXPECT_EQ(probe->after_runs, 1);
}

// With neither environment nor layers, prepare() and run() must cope with the null pointer and
// still return true.
TEST(NetRun, EmptyNetRunsTrue) {
    Net net(nullptr);
    StdoutCapture quiet;
    EXPECT_TRUE(net.prepare());
    EXPECT_TRUE(net.run());
}

// One line per executed layer: label padded to 80 columns, " cost:  ", the
// time left-justified in at least 10 columns, "ms".
TEST(NetProfile, LineFormat) {
    ModelTables t;
    conv_relu_pool(t);
    // A name longer than the label column: 100 characters must be cut to 80, so that the cost
    // column stays in place.
    const std::string long_name(100, 'L');
    t.layer(long_name, "Activation", {"out", "out2"}, {}, {0});
    CountingEnv* env = nullptr;
    auto net = build<CountingEnv>(t, "in", 4, 4, 3, "out2", &env);
    net->profile = true;
    fill_input(*net, "in", 0.f);
    StdoutCapture cap;
    net->prepare();
    net->run();
    const std::vector<std::string> lines = lines_of(cap.finish());
    // Warmup + three layers: the convolution applies the ReLU itself, so r1
    // is skipped in this run.
    ASSERT_EQ(lines.size(), 4u);
    const std::string labels[] = {"c1:Conv_1x1_4x4x4x3", "g:GlobalAveragePool_4x4_s1x1_4x1x1x4",
                                  long_name.substr(0, 80)};
    // The first group takes exactly 80 characters of label, the second the time with its trailing
    // padding, so the size of the second group is the printed width of the number.
    const std::regex line_re("(.{80}) cost:  (\\S+ *)ms");
    for (int i = 0; i < 3; ++i) {
        const std::string& line = lines[size_t(i + 1)];
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, line_re)) << "[" << line << "]";
        std::string label = m[1].str();
        // Removes the padding on the right. For a label of blanks only, find_last_not_of returns
        // npos, and npos + 1 wraps to 0, so the result is an empty string.
        label.erase(label.find_last_not_of(' ') + 1);
        EXPECT_EQ(label, labels[i]);
        EXPECT_GE(m[2].str().size(), 10u) << line;
        EXPECT_GE(std::stof(m[2].str()), 0.f);
    }
    // r1 is skipped and does not count: c1, g and the long-named layer make 3.
    EXPECT_EQ(env->layer_done, 3);
}

// label_parts picks the pieces: 1 the name, 2 ":" and the type, 4 "_" and
// the description. An empty label keeps the stopwatch's previous name.
TEST(NetProfile, LabelParts) {
    struct Row {
        int parts;
        const char* first_label;
    };
    // The values add up as bits: 3 is 1 + 2 and gives "c1:Conv", 7 gives the full label. With 0
    // nothing is built, and the line shows the name the stopwatch already had, "Net run".
    const Row rows[] = {
        {1, "c1"}, {2, ":Conv"}, {4, "_1x1_4x4x4x3"}, {3, "c1:Conv"}, {7, "c1:Conv_1x1_4x4x4x3"}, {0, "Net run"},
    };
    for (const Row& r : rows) {
        // A fresh net for each row, because only the first prepare() prints the warmup line that
        // the line count below includes.
        ModelTables t;
        conv_relu_pool(t);
        auto net = build(t, "in", 4, 4, 3, "out");
        net->profile = true;
        net->label_parts = r.parts;
        StdoutCapture cap;
        net->prepare();
        net->run();
        const std::vector<std::string> lines = lines_of(cap.finish());
        ASSERT_EQ(lines.size(), 3u) << r.parts;  // Warmup, c1 and g (c1 applies r1 itself)
        std::string label = lines[1].substr(0, 80);
        label.erase(label.find_last_not_of(' ') + 1);
        EXPECT_EQ(label, r.first_label) << "label_parts " << r.parts;
    }
}

// Without profile or dumps the label is empty: lines start " min max:".
TEST(NetDebugRange, LineFormatAndMinimumStart) {
    ModelTables t;
    t.layer("id", "Activation", {"in", "a"}, {}, {0});
    // Reads "in" like the first layer, not its output, so the two range lines show the same input
    // with and without the ReLU.
    t.layer("relu", "Activation", {"in", "b"}, {}, {1});
    auto net = build(t, "in", 1, 1, 2, "b");
    net->debug_range = true;
    Tensor& in = net->activations["in"];
    in.ensure_data()[0] = 2500000.f;
    in.data[1] = 3000000.f;
    StdoutCapture cap;
    net->prepare();
    net->run();
    const std::vector<std::string> lines = lines_of(cap.finish());
    // The warmup line comes first, then one line for each layer.
    ASSERT_EQ(lines.size(), 3u);
    // Every value exceeds the 1 000 000 start of the minimum.
    EXPECT_EQ(lines[1], " min max:1000000.000000, 3000000.000000");
    EXPECT_EQ(lines[2], " min max:1000000.000000, 3000000.000000");
    // min_seen does not share that starting value and holds the real minimum, 2500000.
    EXPECT_EQ(net->layers[0]->min_seen, 2500000.f);
    EXPECT_EQ(net->layers[0]->max_seen, 3000000.f);

    // Written into the existing buffer; the next run reads the new values without another
    // prepare().
    in.data[0] = -4.f;
    in.data[1] = 0.5f;
    StdoutCapture cap2;
    net->run();
    const std::vector<std::string> second = lines_of(cap2.finish());
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0], " min max:-4.000000, 0.500000");
    // The ReLU turns -4 into 0, so its range starts at 0 while the first layer still shows -4.
    EXPECT_EQ(second[1], " min max:0.000000, 0.500000");
    // The stored minimum follows across runs, from 2500000 down to -4.
    EXPECT_EQ(net->layers[0]->min_seen, -4.f);
}

// Dumps print NCHW rows of the named layers' outputs.
TEST(NetDump, RowsAndEmptyRange) {
    ModelTables t;
    t.layer("id", "Activation", {"in", "a"}, {}, {0});
    t.layer("other", "Activation", {"a", "b"}, {}, {0});
    auto net = build(t, "in", 1, 2, 3, "b");  // h 1, w 2, c 3
    Tensor& in = net->activations["in"];
    float* d = in.ensure_data();
    for (int i = 0; i < 6; ++i) d[i] = float(i);  // NHWC: pixel 0 = 0 1 2, pixel 1 = 3 4 5
    net->dump_outputs = true;
    net->dump_layers = {"id"};
    // Leaves just the name in the label, so the dump header starts with "id".
    net->label_parts = 1;
    net->dump_row_begin = 0;
    // The end is exclusive. In NCHW a row is w = 2 values long and there are n * c * h = 3 rows,
    // so 0 to 3 prints the whole tensor.
    net->dump_row_end = 3;
    StdoutCapture cap;
    net->prepare();
    net->run();
    const std::string text = cap.finish();
    // Row 0 is channel 0 of both pixels, hence 0 and 3, where the NHWC buffer holds 0, 1, 2 in
    // sequence. A blank line closes the dump.
    const std::string expected =
        "id output0(n:1, c:3, h:1, w:2):\n"
        "0.000000,3.000000,\n"
        "1.000000,4.000000,\n"
        "2.000000,5.000000,\n"
        "\n";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_EQ(text.find("other output0"), std::string::npos);
    EXPECT_EQ(net->activations["a"].layout, NHWC) << "the dump converts a copy";

    // An empty row range prints only the header; a range past the buffer is
    // cut at its last row.
    for (auto range : {std::pair<int, int>{2, 2}, {3, 1}, {2, 100}}) {
        net->dump_row_begin = range.first;
        net->dump_row_end = range.second;
        StdoutCapture c2;
        net->run();
        const std::string out = c2.finish();
        const std::string want = range.second == 100 ? "id output0(n:1, c:3, h:1, w:2):\n2.000000,5.000000,\n\n"
                                                     : "id output0(n:1, c:3, h:1, w:2):\n\n";
        EXPECT_NE(out.find(want), std::string::npos) << range.first << ".." << range.second << ":\n" << out;
    }
}

TEST(NetClear, DeletesLayersAndTensors) {
    ModelTables t;
    conv_relu_pool(t);
    auto net = build(t, "in", 4, 4, 3, "out");
    ASSERT_FALSE(net->layers.empty());
    EXPECT_TRUE(net->clear());
    EXPECT_TRUE(net->layers.empty());
    EXPECT_TRUE(net->activations.empty());
    // The zero bias that the constructor adds is gone too, so the table is really empty and not
    // back in its initial state.
    EXPECT_TRUE(net->weights.empty());
}

// input_1 (224 x 224 x 3) -> global average pool -> output (3 floats).
std::unique_ptr<Net> pooling_net(ModelTables& t) {
    t.layer("gap", "GlobalAveragePool", {"input_1", "output"});
    return build(t, "input_1", 224, 224, 3, "output");
}

TEST(NetClassifyImage, NormalisesTheImageAndCopiesThreeScores) {
    ModelTables t;
    auto net = pooling_net(t);
    std::vector<uint8_t> image(224 * 224 * 3);
    // Channel 0 is constantly 0, channel 1 constantly 255, and channel 2 is a ramp over the pixel
    // number that wraps after 255.
    for (size_t i = 0; i < image.size(); i += 3) {
        image[i] = 0;
        image[i + 1] = 255;
        image[i + 2] = uint8_t((i / 3) % 256);
    }
    // The fourth value is a guard that shows whether more than three floats are written.
    float scores[4] = {9.f, 9.f, 9.f, 9.f};
    StdoutCapture quiet;
    // Called without prepare() or run() beforehand: classify_image has to take the net all the way
    // to the scores.
    EXPECT_EQ(net->classify_image(image.data(), scores), 0);
    quiet.finish();

    Tensor& in = net->activations["input_1"];
    // The image is attached, not copied, so the caller's bytes must stay valid for as long as the
    // tensor may read them.
    EXPECT_EQ(in.u8_data, image.data());
    EXPECT_TRUE(in.u8_external);
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(in.mean[ch], 127.5f);
        EXPECT_EQ(in.scale[ch], 0.007843137718737125f);
    }
    // Exact equality holds only if the library subtracts and multiplies in this same order in
    // float. Byte 0 gives -127.5 times the scale, which is -1.
    for (size_t i = 0; i < image.size(); ++i)
        ASSERT_EQ(in.data[i], (float(image[i]) - 127.5f) * 0.007843137718737125f) << i;
    EXPECT_EQ(in.data[0], -1.f);

    const Tensor& out = net->activations["output"];
    EXPECT_EQ(scores[0], out.data[0]);
    EXPECT_EQ(scores[1], out.data[1]);
    EXPECT_EQ(scores[2], out.data[2]);
    EXPECT_EQ(scores[3], 9.f) << "exactly three floats are written";
    EXPECT_FLOAT_EQ(scores[0], -1.f);
    // The scale is a rounded 1 / 127.5, and the mean is a long float sum, so 1 is expected only
    // closely.
    EXPECT_NEAR(scores[1], 1.f, 1e-6);
}

TEST(NetClassifyImage, UniformGreyIsNearZeroAndNullImageKeepsThePrevious) {
    ModelTables t;
    auto net = pooling_net(t);
    std::vector<uint8_t> grey(224 * 224 * 3, 128);
    float scores[3];
    StdoutCapture quiet;
    net->classify_image(grey.data(), scores);
    Tensor& in = net->activations["input_1"];
    // 128 lies half a step above the mean: 0.5 * 0.00784 is about 0.0039, just inside the limit of
    // 0.004.
    for (size_t i = 0; i < grey.size(); ++i) ASSERT_LE(std::fabs(in.data[i]), 0.004f) << i;
    for (float s : scores) EXPECT_LE(std::fabs(s), 0.004f);

    // A null image reuses the attached bytes (grey again after a change).
    grey[0] = 255;
    net->classify_image(nullptr, scores);
    EXPECT_EQ(in.u8_data, grey.data());
    EXPECT_EQ(in.data[0], (255.f - 127.5f) * 0.007843137718737125f);
}

// In half-precision mode the output's half buffer is converted for the caller.
TEST(NetClassifyImage, HalfPrecisionOutputIsConverted) {
    ModelTables t;
    auto net = pooling_net(t);
    net->env->fp16 = true;
    Tensor& out = net->activations["output"];
    // Allocated with the tensors' own allocator because the output tensor takes the buffer over;
    // the test does not free it.
    auto* half = static_cast<uint16_t*>(tensor_buffer_alloc(3 * sizeof(uint16_t)));
    ASSERT_NE(half, nullptr);
    half[0] = 0x3C00;  // 1
    half[1] = 0x4000;  // 2
    half[2] = 0x3800;  // 0.5
    out.half_data = half;
    std::vector<uint8_t> image(224 * 224 * 3, 7);
    float scores[3] = {};
    StdoutCapture quiet;
    net->classify_image(image.data(), scores);
    // A uniform image of 7 would average to about -0.945 in each channel, so 1, 2 and 0.5 can come
    // only from the half buffer planted above.
    EXPECT_EQ(scores[0], 1.f);
    EXPECT_EQ(scores[1], 2.f);
    EXPECT_EQ(scores[2], 0.5f);
}

// Fails in prepare or in forward, as asked.
class FailingLayer : public Layer {
public:
    FailingLayer(bool fail_prepare, bool fail_forward) : fail_prepare_(fail_prepare), fail_forward_(fail_forward) {}
    bool reshape() override { return true; }
    bool prepare(core::RunEnv*) override { return !fail_prepare_; }
    bool forward(core::RunEnv*) override { return !fail_forward_; }

private:
    bool fail_prepare_, fail_forward_;
};

// A failed preparation or layer is reported, at every call (the preparation
// is done only once), and the scores are left as they were.
TEST(NetClassifyImage, FailedPreparationOrLayerIsReportedWithoutScores) {
    const struct {
        const char* what;
        bool fail_prepare, fail_forward;
        int32_t want;
    } cases[] = {
        {"every layer works", false, false, 0},
        {"a layer fails to prepare", true, false, -1},
        {"a layer fails to run", false, true, -1},
    };
    for (const auto& c : cases) {
        ModelTables t;
        auto net = pooling_net(t);
        net->layers.insert(net->layers.begin(), new FailingLayer(c.fail_prepare, c.fail_forward));
        std::vector<uint8_t> image(224 * 224 * 3, 200);
        for (int call = 0; call < 2; ++call) {
            float scores[3] = {7.f, 7.f, 7.f};
            StdoutCapture quiet;
            const int32_t got = net->classify_image(image.data(), scores);
            quiet.finish();
            EXPECT_EQ(got, c.want) << c.what << ", call " << call;
            if (c.want != 0)
                for (float s : scores) EXPECT_EQ(s, 7.f) << c.what << ", call " << call;
            else
                EXPECT_NEAR(scores[0], (200.f - 127.5f) / 127.5f, 1e-3f) << c.what;  // the pooled input
        }
    }
}

// A net whose input was declared smaller gets a buffer of the image's size
// instead of writing 150528 floats into the old one.
TEST(NetClassifyImage, SmallerDeclaredInputIsReallocated) {
    ModelTables t;
    t.layer("gap", "GlobalAveragePool", {"input_1", "output"});
    auto net = build(t, "input_1", 4, 4, 3, "output");
    // Forces the small buffer of 4 * 4 * 3 = 48 floats to exist before the call, so that there is
    // an old one to replace.
    net->activations["input_1"].ensure_data();
    std::vector<uint8_t> image(224 * 224 * 3, 255);
    float scores[3];
    StdoutCapture quiet;
    net->classify_image(image.data(), scores);
    Tensor& in = net->activations["input_1"];
    EXPECT_EQ(in.element_count(), 224 * 224 * 3);
    // The last element carries the value for byte 255, about 1, which shows that the new buffer
    // was filled to its end.
    EXPECT_EQ(in.data[224 * 224 * 3 - 1], (255.f - 127.5f) * 0.007843137718737125f);
}

}  // namespace
