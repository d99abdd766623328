// --profile: pairing the network's timing lines with the layers that ran,
// and the per-layer and per-type medians; then the command on the built-in
// clip against an in-process inspector.
#include <gtest/gtest.h>

#include <cstdio>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.h"
#include "layer_profile.h"
#include "libTavroAI/net.h"
#include "libTavroAI/stopwatch.h"
#include "modules/content_inspect/jh_mobile.h"
#include "y4m_fixture.h"

using namespace tavro_cli;
using tavro_inspect::LayerProfile;
using tavro_inspect::ProfiledLayer;

namespace {

// A timing line as the network's stopwatch prints it, with a chosen time.
std::string timing(const std::string& label, double ms) {
    std::ostringstream s;
    s << std::left << std::setw(80) << label.substr(0, 80) << " cost:  " << std::setw(10) << ms << "ms\n";
    return s.str();
}

std::string write_to_string(const LayerProfile& profile) {
    FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    EXPECT_TRUE(profile.write(f));
    std::rewind(f);
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof(buf), f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

// Lines laid out as the network's per-layer timing lines.
size_t timing_lines(const std::string& text) {
    size_t n = 0;
    for (const std::string& l : lines(text)) n += l.size() > 88 && l.compare(80, 8, " cost:  ") == 0;
    return n;
}

bool has_line(const std::string& text, const std::string& line) {
    for (const std::string& l : lines(text))
        if (l == line) return true;
    return false;
}

}  // namespace

TEST(LayerProfile, MediansSharesAndTypes) {
    const std::vector<ProfiledLayer> ran = {
        {"conv0", "Conv", "fast3x3"}, {"act0", "HardSwish", "act8"}, {"conv1", "Conv", "fast1x1"}};
    // Per layer: conv0 median 5, act0 1, conv1 2.5, adding up to 8.5; Conv
    // 7.5. The frames' own sums 10, 7, 4, 100 have the median 8.5 as well.
    // The last frame's outlier moves no median.
    const double ms[4][3] = {{6, 1, 3}, {4, 1, 2}, {2, 1, 1}, {50, 10, 40}};
    LayerProfile profile;
    std::string other, error;
    for (const auto& frame : ms) {
        std::string printed = "Warmup cost:   1.5ms\n";  // not a layer's line: passed on
        for (size_t i = 0; i < ran.size(); ++i) printed += timing(ran[i].name + ":" + ran[i].type + "_k3", frame[i]);
        ASSERT_TRUE(profile.add_frame(ran, printed, &other, &error)) << error;
    }
    EXPECT_EQ(profile.frames(), 4);
    EXPECT_EQ(lines(other).size(), 4u);
    EXPECT_EQ(lines(other)[0], "Warmup cost:   1.5ms");

    const std::string text = write_to_string(profile);
    EXPECT_NE(text.find("over 4 frames: the layers' medians add up to 8.500 ms per frame"), std::string::npos)
        << text;
    char row[256];
    std::snprintf(row, sizeof(row), "%4d %10.4f %6.1f%%  %-18s %-32s %s", 0, 5.0, 100 * 5 / 8.5, "Conv", "fast3x3",
                  "conv0");
    EXPECT_TRUE(has_line(text, row)) << row << "\n" << text;
    std::snprintf(row, sizeof(row), "%4d %10.4f %6.1f%%  %-18s %-32s %s", 2, 2.5, 100 * 2.5 / 8.5, "Conv", "fast1x1",
                  "conv1");
    EXPECT_TRUE(has_line(text, row)) << row << "\n" << text;
    std::snprintf(row, sizeof(row), "%4s %10.4f %6.1f%%  %s", "", 7.5, 100 * 7.5 / 8.5, "Conv (2)");
    EXPECT_TRUE(has_line(text, row)) << row << "\n" << text;
    std::snprintf(row, sizeof(row), "%4s %10.4f %6.1f%%  %s", "", 1.0, 100 / 8.5, "HardSwish (1)");
    EXPECT_TRUE(has_line(text, row)) << row << "\n" << text;
}

// The lines the real stopwatch prints are read, labels cut at 80 columns
// included; lines that do not pair up with the layers are an error.
TEST(LayerProfile, ReadsTheStopwatchLinesAndRefusesOnesThatDoNotPair) {
    const std::string long_name(100, 'n');
    const std::vector<ProfiledLayer> ran = {{"conv0", "Conv", "k"}, {long_name, "Add", "k2"}};
    std::ostringstream captured;
    std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
    {
        TAVRO_ZOVUVIDE::Stopwatch watch("Net run", false, false);
        watch.restart("conv0:Conv_3x3");
        watch.lap();
        watch.restart(long_name + ":Add");
        watch.lap();
    }
    std::cout.rdbuf(old);
    LayerProfile profile;
    std::string other, error;
    ASSERT_TRUE(profile.add_frame(ran, captured.str(), &other, &error)) << error << "\n" << captured.str();
    EXPECT_EQ(other, "");

    const struct {
        const char* what;
        std::string printed;
        const char* error_part;
    } cases[] = {
        {"a line short", timing("conv0:Conv", 1), "printed 1 profile lines for 2 layers"},
        {"another layer's line", timing("conv9:Conv", 1) + timing(long_name, 1), "is not that of layer 'conv0'"},
    };
    for (const auto& c : cases) {
        LayerProfile p;
        std::string o, e;
        EXPECT_FALSE(p.add_frame(ran, c.printed, &o, &e)) << c.what;
        EXPECT_NE(e.find(c.error_part), std::string::npos) << c.what << ": " << e;
    }
    // Another set of layers than in the frames before.
    std::string e;
    EXPECT_FALSE(profile.add_frame({ran[0]}, timing("conv0:Conv", 1), &other, &e));
    EXPECT_NE(e.find("another set of layers"), std::string::npos) << e;
}

// On the built-in clip: the table names the layers an in-process inspector
// runs, in order, with the kernels they ran; standard output stays JSON; and
// without --profile the network prints no timing lines (the library's
// default is off).
TEST(InspectCommand, ProfileTablesTheLayersThatRan) {
    ZOVuvideImpl impl;
    std::vector<ProfiledLayer> want;
    {
        testing::internal::CaptureStdout();
        const bool built = impl.init(nullptr);
        const std::vector<uint8_t> frame = tavro_test::i420_pattern(64, 48, 0);
        float scores[3];
        const bool ran = built && impl.process(I420Frame{frame.data(), frame.data() + 64 * 48,
                                                         frame.data() + 64 * 48 + 32 * 24, 64, 48, 64, 32},
                                               scores);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ran);
        for (const TAVRO_ZOVUVIDE::Layer* layer : impl.net->layers)
            if (!layer->removed && !layer->skip_once)
                want.push_back({layer->name, layer->type, layer->last_kernel ? layer->last_kernel : "-"});
    }
    ASSERT_GT(want.size(), 10u);

    const RunResult r = run_inspect("--profile --json --no-progress");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json_frames(r.out).size(), 24u);
    const auto err = lines(r.err);
    size_t at = 0;
    while (at < err.size() && err[at].rfind("layer profile over 24 frames", 0) != 0) ++at;
    ASSERT_LT(at + 2 + want.size(), err.size()) << r.err;
    double share_sum = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        const std::string& row = err[at + 3 + i];
        int index = -1;
        double ms = -1, share = -1;
        char type[64] = {0}, kernel[64] = {0}, name[512] = {0};
        ASSERT_EQ(std::sscanf(row.c_str(), "%d %lf %lf%% %63s %63s %511s", &index, &ms, &share, type, kernel, name), 6)
            << row;
        EXPECT_EQ(index, static_cast<int>(i));
        EXPECT_EQ(name, want[i].name) << row;
        EXPECT_EQ(type, want[i].type) << row;
        EXPECT_EQ(kernel, want[i].kernel) << row;
        EXPECT_GE(ms, 0) << row;
        share_sum += share;
    }
    EXPECT_NEAR(share_sum, 100, 0.05 * want.size() + 0.01) << "the shares, rounded to 0.1 %, add up";
    EXPECT_NE(r.err.find("layer type (layers)"), std::string::npos);
    EXPECT_EQ(timing_lines(r.err), 0u) << "the raw timing lines are summarised, not passed on";

    const RunResult plain = run_inspect("--json --no-progress");
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err.find("layer profile"), std::string::npos);
    EXPECT_EQ(timing_lines(plain.err), 0u) << plain.err;
}
