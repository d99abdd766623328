// Runs the built tavro-inspect binary on generated streams, files and pipes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.h"
#include "modules/content_inspect/jh_mobile.h"
#include "y4m_fixture.h"

using namespace tavro_cli;

namespace {

// Scores of the same frames through an in-process inspector.
std::vector<std::vector<float>> direct_scores(const std::vector<std::vector<uint8_t>>& frames, int w, int h) {
    // One inspector is initialised once and fed the frames in order, giving one row of three
    // scores per frame, so row i lines up with frame i of a run. The checks are EXPECT, not
    // ASSERT, because ASSERT needs a function that returns void.
    ZOVuvideImpl impl;
    EXPECT_TRUE(impl.init(nullptr));
    std::vector<std::vector<float>> all;
    // The chroma size rounds up. For 97x65 that is 49x33, so U starts at byte 6305 and V at 6305 +
    // 1617 = 7922.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (const auto& f : frames) {
        const uint8_t* d = f.data();
        // The three planes lie back to back with no row padding, so the strides are the plane
        // widths. The frame only points into f, which must outlive the process call.
        I420Frame frame{d, d + w * h, d + w * h + cw * ch, w, h, w, cw};
        std::vector<float> s(3, 0.0f);
        EXPECT_TRUE(impl.process(frame, s.data()));
        all.push_back(s);
    }
    return all;
}

std::vector<std::vector<uint8_t>> patterns(int w, int h, int n) {
    std::vector<std::vector<uint8_t>> v;
    for (int i = 0; i < n; ++i) v.push_back(tavro_test::i420_pattern(w, h, i));
    return v;
}

}  // namespace

// The same clip goes in once by name and once through a pipe, and both runs must agree with
// direct_scores on every frame.
TEST(InspectCommand, FileAndPipeMatchADirectInspector) {
    const int w = 97, h = 65;  // odd: the chroma planes round up
    const auto frames = patterns(w, h, 3);
    const std::string path = temp_path("clip.y4m");
    // The header text repeats w and h as literals, so a change of size has to be made in both
    // places.
    tavro_test::write_file(path, tavro_test::y4m_stream("YUV4MPEG2 W97 H65 F30000:1001 Ip A1:1 C420jpeg", frames,
                                                         " Ixyz"));
    const auto expected = direct_scores(frames, w, h);

    const RunResult file = run_inspect("--json '" + path + "'");
    const RunResult pipe = run_inspect("--json -", "cat '" + path + "'");
    for (const RunResult* r : {&file, &pipe}) {
        ASSERT_EQ(r->status, 0) << r->err;
        EXPECT_EQ(r->err.find('\r'), std::string::npos) << "progress bar off a terminal";
        const auto got = json_frames(r->out);
        // The loop below indexes expected by the frames read back, so a wrong count has to end the
        // test here.
        ASSERT_EQ(got.size(), frames.size()) << r->out;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].frame, static_cast<long long>(i));
            // At 30000:1001 frame 2 is due at 2 * 1001 / 30000 = 0.066733 s. The tolerance leaves
            // room for the rounding of the printed time.
            EXPECT_NEAR(got[i].time, i * 1001.0 / 30000.0, 1e-6);
            EXPECT_NEAR(got[i].scores[0] + got[i].scores[1] + got[i].scores[2], 1.0, 1e-4) << "frame " << i;
            // EXPECT_FLOAT_EQ allows four units in the last place, so the scores must be printed
            // with enough digits to read back as almost the same float. A value cut to three
            // decimals would normally fail.
            for (int k = 0; k < 3; ++k)
                EXPECT_FLOAT_EQ(got[i].scores[k], expected[i][k]) << "frame " << i << " score " << k;
        }
    }
}

// One set of five frames is read first as a YUV4MPEG2 stream with CSV output, then as bare frames
// with the default table.
TEST(InspectCommand, CsvEveryNthFrameTableAndRawInput) {
    const int w = 64, h = 48;
    const auto frames = patterns(w, h, 5);
    const std::string path = temp_path("five.y4m");
    tavro_test::write_file(path, tavro_test::y4m_stream("YUV4MPEG2 W64 H48 F10:1", frames));

    // Of frames 0 to 4, a step of 2 keeps 0, 2 and 4, which with the column header makes four
    // lines.
    const RunResult csv = run_inspect("--csv --every 2 '" + path + "'");
    ASSERT_EQ(csv.status, 0) << csv.err;
    const auto ls = lines(csv.out);
    ASSERT_EQ(ls.size(), 4u) << csv.out;
    EXPECT_EQ(ls[0], "frame,time_s,score0,score1,score2");
    EXPECT_EQ(ls[1].rfind("0,0.000000,", 0), 0u) << ls[1];
    // Frame numbers and times stay those of the input, not of the frames kept: the second row is
    // frame 2 at 2 / 10 = 0.2 s. The closing comma in the pattern ends the time field, so extra
    // digits would fail.
    EXPECT_EQ(ls[2].rfind("2,0.200000,", 0), 0u) << ls[2];
    EXPECT_EQ(ls[3].rfind("4,0.400000,", 0), 0u) << ls[3];
    // With CSV the summary is looked for on standard error, which leaves the rows on standard
    // output parseable. The table run below has it on standard output.
    EXPECT_NE(csv.err.find("frames inspected: 3"), std::string::npos) << csv.err;

    // Raw input is the frames joined without any header, 64 * 48 * 3 / 2 = 4608 bytes each, so
    // size and rate have to come from the options.
    std::string raw;
    for (const auto& f : frames) raw.append(f.begin(), f.end());
    const std::string raw_path = temp_path("five.yuv");
    tavro_test::write_file(raw_path, raw);
    const RunResult table = run_inspect("--raw 64x48 --fps 5 '" + raw_path + "'");
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("frames inspected: 5"), std::string::npos) << table.out;
    // Frame 4 at 5 frames per second is due at 4 / 5 = 0.800 s. The runs of spaces pin the column
    // layout too.
    EXPECT_NE(table.out.find("       4      0.800 "), std::string::npos) << table.out;
}

TEST(InspectCommand, EmbeddedClipKeepsStdoutMachineReadable) {
    const RunResult r = run_inspect("--json");
    ASSERT_EQ(r.status, 0) << r.err;
    // json_frames fails the test itself on a line that is neither a frame nor the closing summary,
    // so this call also checks that nothing else was printed.
    const auto got = json_frames(r.out);
    EXPECT_EQ(got.size(), 24u);
    for (const FrameLine& f : got) EXPECT_NEAR(f.scores[0] + f.scores[1] + f.scores[2], 1.0, 1e-4);
}

TEST(InspectCommand, ClosedPipeEndsTheRunCleanly) {
    const std::string status = temp_path("pipe_status");
    const std::string out = temp_path("pipe_out");
    // A pipeline reports the status of its last stage, here head, so the subshell saves the
    // command's own status in a file. Since head leaves after one line, the command can find its
    // output pipe closed. Death by SIGPIPE would be recorded as 141, not 0.
    const std::string cmd = std::string("('") + TAVRO_INSPECT_PATH + "' --json 2>/dev/null; echo $? >'" + status +
                            "') | head -n 1 >'" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(slurp(status), "0\n");
    EXPECT_EQ(lines(slurp(out)).size(), 1u);
}

// Each row makes one run and checks its exit status, the last line on standard error and, where it
// applies, what reached standard output.
TEST(InspectCommand, BadInputGivesOneErrorLineAndAStatus) {
    const auto f16 = tavro_test::i420_pattern(16, 16, 0);
    // A whole 16x16 frame: the tag line and 256 + 64 + 64 = 384 bytes of data. Rows put it ahead
    // of the damaged part to show that good frames are still reported.
    const std::string frame = "FRAME\n" + std::string(f16.begin(), f16.end());
    struct Case {
        const char* name;
        std::string input;  // written to a file unless args name the input
        std::string args;   // "%" stands for the input file
        // 1 when the input cannot be opened or read as frames, 2 when the command line itself is
        // rejected.
        int status;
        const char* error_part;
        size_t frames_before;  // frame lines that must still be printed
        // Defaulted so that rows which need no pipe can leave it out. It must stay the last member
        // for that.
        const char* pipe_in = "";  // a command whose output is piped in
    };
    // The bytes come from a fixed formula, so each run sees the same input. The first one is 0, so
    // the data cannot start like a stream header.
    std::string garbage(3000, '\0');
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 2654435761u) >> 13);
    // Frame numbers in the messages count from 0, so two whole frames are followed by "truncated
    // frame 2". A 16384x16384 frame is 268435456 bytes of luma and half as much chroma, 402653184
    // in all. Piping from "true" gives an input that ends at once, while "0>/dev/null" opens
    // descriptor 0 for writing only, so that reading it fails.
    const Case cases[] = {
        {"not_y4m", "GIF89a....\n", "--json %", 1, "not a YUV4MPEG2 stream", 0},
        {"empty_file", "", "--json %", 1, "empty input", 0},
        {"unsupported_colour", "YUV4MPEG2 W16 H16 F25:1 C444\n", "--json %", 1, "unsupported colour space 'C444'", 0},
        {"width_out_of_range", "YUV4MPEG2 W20000 H16\n", "--json %", 1, "bad frame width", 0},
        {"height_zero", "YUV4MPEG2 W16 H0\n", "--json %", 1, "bad frame height", 0},
        {"truncated_frame", "YUV4MPEG2 W16 H16 F25:1\n" + frame + frame + "FRAME\n12345", "--json %", 1,
         "truncated frame 2", 2},
        {"truncated_from_stdin", "YUV4MPEG2 W16 H16\n" + frame + "FRAME\n12", "--json - < %", 1, "truncated frame 1", 1},
        {"raw_truncated", std::string(f16.begin(), f16.end()) + "xyz", "--json --raw 16x16 %", 1, "truncated frame 1", 1},
        {"raw_partial_first", "0123456789", "--json --raw 16x16 %", 1, "truncated frame 0 (10 of 384 bytes)", 0},
        {"raw_empty_file", "", "--json --raw 16x16 %", 1, "empty input (expected raw I420 frames of 16x16)", 0},
        {"raw_closed_pipe", "", "--json --raw 16x16 -", 1, "standard input: empty input", 0, "true"},
        {"closed_pipe", "", "--json -", 1, "standard input: empty input", 0, "true"},
        {"garbage", garbage, "--json %", 1, "not a YUV4MPEG2 stream", 0},
        {"dev_zero", "", "--json /dev/zero", 1, "not a YUV4MPEG2 stream", 0},
        {"huge_stream_header", "YUV4MPEG2 W16 H16 X" + std::string(1 << 20, 'x'), "--json %", 1,
         "truncated or overlong YUV4MPEG2 header", 0},
        {"huge_frame_header", "YUV4MPEG2 W16 H16\n" + frame + "FRAME X" + std::string(1 << 20, 'x') + "\n", "--json %",
         1, "bad or truncated frame header at frame 1", 1},
        {"bad_frame_tag", "YUV4MPEG2 W16 H16\nFRAMX\n" + std::string(f16.begin(), f16.end()), "--json %", 1,
         "bad frame header at frame 0", 0},
        {"header_then_nothing", "YUV4MPEG2 W16384 H16384\nFRAME\n", "--json %", 1,
         "truncated frame 0 (0 of 402653184 bytes)", 0},
        {"huge_frame_cut_short", "YUV4MPEG2 W16384 H16384\nFRAME\n0123456789", "--json - < %", 1,
         "truncated frame 0 (10 of 402653184 bytes)", 0},
        {"missing_file", "", "--json /nonexistent/dir/clip.y4m", 1, "cannot open", 0},
        {"directory", "", "--json /", 1, "is a directory", 0},
        {"unreadable_stdin", "", "--json - 0>/dev/null", 1, "standard input: read error: Bad file descriptor", 0},
        // A closed descriptor 0 is taken for an empty one.
        {"closed_stdin", "", "--json - <&-", 1, "standard input: empty input", 0},
        {"unreadable_file", "", "--json /proc/self/mem", 1, "read error: Input/output error", 0},
        {"unknown_option", "", "--frobnicate", 2, "unknown option", 0},
        {"bad_every", "", "--every 0", 2, "bad --every", 0},
        {"bad_raw_size", "", "--raw 0x5 %", 2, "bad --raw", 0},
        {"option_after_end_of_options", "", "-- --json", 1, "cannot open '--json'", 0},
    };
    for (const Case& c : cases) {
        const std::string path = temp_path(std::string("bad_") + c.name);
        // The file is written for every row, even one whose arguments do not name it, and
        // temp_path has it removed when the process ends.
        tavro_test::write_file(path, c.input);
        std::string args = c.args;
        const size_t pct = args.find('%');
        // Rows without the mark keep their arguments as they are; calling replace at npos would
        // throw. Only the first mark is replaced, and the quotes keep the path one shell word.
        if (pct != std::string::npos) args.replace(pct, 1, "'" + path + "'");
        const RunResult r = run_inspect(args, c.pipe_in);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        // Engine diagnostics may precede it; the error is the last line.
        const auto err_lines = lines(r.err);
        // back() on an empty vector is undefined, so a run that printed no error has to stop the
        // test here.
        ASSERT_FALSE(err_lines.empty()) << c.name;
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        EXPECT_EQ(err_lines.back().rfind("tavro-inspect: ", 0), 0u) << c.name << ": " << err_lines.back();
        EXPECT_NE(err_lines.back().find(c.error_part), std::string::npos) << c.name << ": " << err_lines.back();
        // Frames are counted only for rows that expect some before the error. A rejected command
        // line must leave standard output empty instead.
        if (c.status == 1 && c.frames_before > 0) {
            const auto ls = lines(r.out);
            size_t frame_lines = 0;
            // The comparison adds 0 or 1, and a summary line does not have this prefix, so only
            // frame lines count.
            for (const auto& l : ls) frame_lines += l.rfind("{\"frame\":", 0) == 0;
            EXPECT_EQ(frame_lines, c.frames_before) << c.name << ": " << r.out;
        } else if (c.status == 2) {
            EXPECT_EQ(r.out, "") << c.name;
        }
    }
}

// Output that cannot be written is an error (status 1, a line on standard
// error), whatever the output: the help text or the results in any format.
TEST(InspectCommand, FailedWriteOfTheOutputIsAnError) {
    // Except for the help row, no row names an input, so the results come from the embedded clip.
    const struct {
        const char* args;
        const char* error_part;
    } cases[] = {
        {"--help", "cannot write the help text: No space left on device"},
        {"--json --no-progress", "cannot write the results: No space left on device"},
        {"--csv --no-progress", "cannot write the results: No space left on device"},
        {"--no-progress", "cannot write the results: No space left on device"},
    };
    for (const auto& c : cases) {
        // Writes to /dev/full fail with ENOSPC, the source of the "No space left on device" text.
        // Standard error still goes to a file and can be read back.
        const RunResult r = run_inspect_io(c.args, "/dev/full", "");
        EXPECT_EQ(r.status, 1) << c.args << ": " << r.err;
        const auto err_lines = lines(r.err);
        ASSERT_FALSE(err_lines.empty()) << c.args;
        // The whole line is compared, so error_part has to be the full message after the program
        // name.
        EXPECT_EQ(err_lines.back(), std::string("tavro-inspect: ") + c.error_part) << c.args;
    }
}

// A standard descriptor the caller left closed is not handed to the input
// file or to the engine's diagnostics: the run goes as with /dev/null there.
TEST(InspectCommand, ClosedStandardDescriptorsAreTakenByDevNull) {
    const std::string clip = temp_path("closed_fd.y4m");
    tavro_test::write_file(clip, tavro_test::y4m_stream("YUV4MPEG2 W32 H24 F25:1", patterns(32, 24, 3)));
    const std::string before = slurp(clip);
    // The shell turns "&-" into 2>&-, which starts the command without descriptor 2. Nothing can
    // be read back from it, so status and standard output are the evidence.
    const RunResult embedded = run_inspect_io("--json --no-progress", "", "&-");
    EXPECT_EQ(embedded.status, 0);
    EXPECT_EQ(json_frames(embedded.out).size(), 24u);  // nothing but JSON lines on standard output

    // A file opened by a process takes the lowest free descriptor. With 2 closed, the clip could
    // land there and receive whatever is printed as an error.
    const RunResult closed_err = run_inspect_io("--json --no-progress '" + clip + "'", "", "&-");
    EXPECT_EQ(closed_err.status, 0);
    EXPECT_EQ(json_frames(closed_err.out).size(), 3u);
    // The same with descriptor 1, where the results go. The frames have nowhere to appear, yet the
    // run must still succeed.
    const RunResult closed_out = run_inspect_io("--json --no-progress '" + clip + "'", "&-", "");
    EXPECT_EQ(closed_out.status, 0) << closed_out.err;
    // The clip is compared with the copy taken before the three runs, so a single byte written
    // into it by any of them shows.
    EXPECT_EQ(slurp(clip), before) << "the input was written to";
}

// A report path that names the input (by any name, or standard input) is
// refused before anything is written.
TEST(InspectCommand, ReportOverTheInputIsRefused) {
    const std::string clip = temp_path("report_input.y4m"), link = temp_path("report_link.y4m");
    tavro_test::write_file(clip, tavro_test::y4m_stream("YUV4MPEG2 W32 H24 F25:1", patterns(32, 24, 2)));
    // A hard link is a second name for the same file, so comparing path strings would not reveal
    // it. With -f a link left behind by an earlier process is replaced.
    ASSERT_EQ(std::system(("ln -f '" + clip + "' '" + link + "'").c_str()), 0);
    const std::string before = slurp(clip);
    // In the last row the shell opens the clip as standard input, so the command is never given
    // the input's name and has to recognise the file itself.
    const struct {
        const char* what;
        std::string args;
    } cases[] = {
        {"same name", "--json --report '" + clip + "' '" + clip + "'"},
        {"hard link", "--json --report '" + link + "' '" + clip + "'"},
        {"standard input", "--json --report '" + clip + "' - <'" + clip + "'"},
    };
    for (const auto& c : cases) {
        const RunResult r = run_inspect(c.args);
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
        const auto err_lines = lines(r.err);
        ASSERT_FALSE(err_lines.empty()) << c.what;
        EXPECT_EQ(err_lines.back().rfind("tavro-inspect: the report '", 0), 0u) << c.what << ": " << err_lines.back();
        EXPECT_NE(err_lines.back().find("is the input"), std::string::npos) << c.what << ": " << err_lines.back();
        // The refusal has to come before the first result, not after a run whose report then
        // fails.
        EXPECT_EQ(r.out, "") << c.what;
        // Checked after every row, because the rows share one clip and a truncated one would spoil
        // those that follow.
        EXPECT_EQ(slurp(clip), before) << c.what;
    }
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with a macro, while Clang offers __has_feature. That query sits in
// an #if of its own because a preprocessor without it could not parse the call.
#define TAVRO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRO_TEST_ASAN 1
#endif
#endif

// Address-space limits: the sanitizers reserve far more than they leave.
#if defined(TAVRO_TEST_ASAN) || defined(__SANITIZE_THREAD__)
#define TAVRO_TEST_NO_ULIMIT 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVRO_TEST_NO_ULIMIT 1
#endif
#endif

TEST(InspectCommand, FrameBufferTooLargeForMemoryIsAnErrorNotACrash) {
#ifdef TAVRO_TEST_NO_ULIMIT
    GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#else
    // 16384 x 16384 is a valid size, but its 384 MiB frame buffer does not
    // fit under a 300 MB address-space limit: the first frame's data fails
    // with an error line.
    for (const std::string input : {"printf 'YUV4MPEG2 W16384 H16384\\nFRAME\\nabc'", "head -c 100 /dev/zero"}) {
        // The first letter tells the two commands apart: "head" sends bare zero bytes, which need
        // --raw for their size, and "printf" sends a stream with its own header. A new command in
        // the list has to keep to this.
        const bool raw = input[0] == 'h';
        // A pipe binds tighter than &&, so the shell sets the limit first and both sides of the
        // pipeline inherit it. The unit is KiB: 300000 is about 293 MiB, less than the 384 MiB one
        // frame needs.
        const RunResult r = run_inspect(raw ? "--raw 16384x16384 -" : "-", "ulimit -v 300000 && " + input);
        EXPECT_EQ(r.status, 1) << input << ": " << r.err;
        const auto err_lines = lines(r.err);
        ASSERT_FALSE(err_lines.empty()) << input;
        EXPECT_EQ(err_lines.back(), "tavro-inspect: standard input: cannot allocate a frame buffer of 402653184 bytes")
            << input;
    }
    // A bare header of that size costs nothing: no buffer before a frame.
    const RunResult bare = run_inspect("-", "ulimit -v 300000 && printf 'YUV4MPEG2 W16384 H16384\\n'");
    EXPECT_EQ(bare.status, 0) << bare.err;
    EXPECT_NE(bare.out.find("frames inspected: 0"), std::string::npos) << bare.out;
#endif
}

// A large frame cut short touches only the pages its data reached: the
// buffer is neither zero-filled nor made before the data arrives.
TEST(InspectCommand, LargeFrameBufferIsNotZeroFilled) {
    const std::string path = temp_path("cut_short.y4m");
    // Only 4096 of the 402653184 bytes a frame needs are there, so the run reads one small piece
    // and then ends with an error.
    tavro_test::write_file(path, "YUV4MPEG2 W16384 H16384\nFRAME\n" + std::string(4096, 'x'));
    const RunResult r = run_inspect("--json '" + path + "'");
    EXPECT_EQ(r.status, 1) << r.err;
    struct rusage usage;
    // RUSAGE_CHILDREN covers children that have been waited for and, through them, their own. The
    // peak therefore passes from the command up through timeout and the shell. It is the largest
    // single process, not a sum.
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    // The 384 MiB buffer untouched: the command's peak stays far below it
    // (the extension, its tables and, under a sanitizer, its shadow).
    EXPECT_LT(usage.ru_maxrss, 200 * 1024) << "peak resident KiB of the command";
}

TEST(InspectCommand, ProgressBarOnlyOnATerminal) {
    const auto frames = patterns(16, 16, 3);
    const std::string path = temp_path("progress.y4m");
    tavro_test::write_file(path, tavro_test::y4m_stream("YUV4MPEG2 W16 H16 F25:1", frames));

    // Standard error to a file: no bar, not even a carriage return.
    const RunResult plain = run_inspect("--json '" + path + "'");
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err.find('\r'), std::string::npos) << plain.err;

    // Standard error on a terminal (script gives the command one): the bar
    // counts up to the frame count, and the data on stdout is untouched.
    if (std::system("script -qec true /dev/null </dev/null >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no 'script' or no pseudo-terminal here";
    // The second pass adds --no-progress on the same kind of terminal, so the bar's absence there
    // is due to the option alone.
    for (const bool wanted : {true, false}) {
        const std::string data = temp_path(wanted ? "progress_data" : "quiet_data");
        const std::string tty = temp_path(wanted ? "progress_tty" : "quiet_tty");
        // The data is redirected inside the inner command, so only standard error reaches the
        // terminal. The paths are in single quotes because the whole command is put in double
        // quotes below.
        const std::string inner = std::string("'") + TAVRO_INSPECT_PATH + "' --json " + (wanted ? "" : "--no-progress ") +
                                  "'" + path + "' >'" + data + "'";
        // With -e script returns the command's own status, so the check below sees a failed run.
        // -q drops script's start and end messages, and the terminal's text is collected from
        // script's standard output.
        const std::string cmd = "script -qec \"" + inner + "\" /dev/null >'" + tty + "' 2>&1 </dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(tty);
        const std::string seen = slurp(tty);
        // Comparing with wanted checks both directions: the bar must reach 3/3 in the first pass
        // and must not show that count in the second.
        EXPECT_EQ(seen.find("] 3/3") != std::string::npos, wanted) << seen;
        EXPECT_EQ(json_frames(slurp(data)).size(), 3u);
    }
}
