// tavro-inspect on video files made by the ffmpeg command: the scores equal
// those of the same frames fed as YUV4MPEG2 (converted by ffmpeg), the time
// stamps are the stream's, and damaged files end with an error after the
// frames that decoded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_run.h"
#include "video_file_source.h"

using namespace tavro_cli;

namespace {

// True only for exit status 0, so a command that is missing or is killed counts as a failure too.
bool shell_ok(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// The static keeps the answer, so the lookup runs once per process. ffprobe is required as well
// because the time stamp test takes its expected values from it.
bool have_ffmpeg() {
    static const bool yes = shell_ok("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1");
    return yes;
}

// The spaces around the name make grep match the whole word: "libx264" is not found in a line that
// only offers "libx264rgb". The pipeline's status is that of grep.
bool have_encoder(const std::string& name) {
    return shell_ok("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q ' " + name + " '");
}

// Runs ffmpeg with `args`; the test fails when it does.
bool ffmpeg(const std::string& args) {
    // -y overwrites files left by an earlier run instead of asking, and -nostdin keeps ffmpeg from
    // reading the test's own input.
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y " + args;
    const bool ok = shell_ok(cmd);
    // EXPECT does not leave the function, so the result is also returned and each caller decides
    // whether to go on.
    EXPECT_TRUE(ok) << cmd;
    return ok;
}

// `frames` frames of ffmpeg's moving test pattern at `size` and `rate`.
std::string test_source(const std::string& size, int rate, int frames) {
    // The string ends with a space so that callers can append encoder options directly. -frames:v
    // comes after the input and so limits the output: size 160x96, rate 10 and 8 frames give a
    // clip of 0.8 seconds.
    return "-f lavfi -i testsrc2=size=" + size + ":rate=" + std::to_string(rate) + " -frames:v " +
           std::to_string(frames) + " ";
}

// The H.264 encoder when ffmpeg has one, else MPEG-4 part 2.
std::string compressed_codec() {
    // Looked up once and then reused, as listing the encoders starts a process.
    static const std::string codec = have_encoder("libx264") ? "-c:v libx264" : "-c:v mpeg4 -q:v 4";
    return codec;
}

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in;
// inside a helper it would end the helper and let the test body run on.
#define REQUIRE_VIDEO_SUPPORT()                                                                   \
    do {                                                                                          \
        if (!tavro_inspect::video_files_supported()) GTEST_SKIP() << "built without FFmpeg";      \
        if (!have_ffmpeg()) GTEST_SKIP() << "no ffmpeg command to make the test files";            \
    } while (0)

// Scores must match exactly, while times may differ by rounding in the printed text. The size
// check returns from this helper before any index can pass the end of the shorter list, but the
// calling test continues.
void expect_same_frames(const std::vector<FrameLine>& got, const std::vector<FrameLine>& want,
                        const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].frame, want[i].frame) << what;
        EXPECT_NEAR(got[i].time, want[i].time, 1e-6) << what << " frame " << i;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(got[i].scores[k], want[i].scores[k]) << what << " frame " << i;
    }
}

}  // namespace

TEST(InspectVideoFile, ScoresEqualThoseOfTheSameFramesAsY4m) {
    REQUIRE_VIDEO_SUPPORT();
    struct Clip {
        const char* name;  // also the file name
        std::string encode;
    };
    // Each clip takes a different route to 8-bit 4:2:0: already in that format, odd dimensions
    // whose chroma planes round up (97x65 has 49x33 chroma), twice the chroma rows, ten-bit
    // samples, and full-range 4:2:2 from MJPEG.
    const Clip clips[] = {
        {"compressed.mp4", test_source("160x96", 10, 8) + compressed_codec() + " -pix_fmt yuv420p"},
        {"odd_size.mkv", test_source("97x65", 25, 4) + "-c:v ffv1 -pix_fmt yuv420p"},
        {"chroma_422.mkv", test_source("64x48", 25, 4) + "-c:v ffv1 -pix_fmt yuv422p"},
        {"ten_bit.mkv", test_source("66x50", 25, 4) + "-c:v ffv1 -pix_fmt yuv420p10le"},
        {"full_range_422_mjpeg.avi", test_source("80x60", 10, 3) + "-c:v mjpeg -pix_fmt yuvj422p -q:v 3"},
    };
    for (const Clip& c : clips) {
        const std::string video = temp_path(c.name), y4m = temp_path(std::string(c.name) + ".y4m");
        // The helper has already recorded the failure, so the remaining clips still get their
        // turn.
        if (!ffmpeg(c.encode + " '" + video + "'")) continue;
        // ffmpeg's own conversion to 8-bit 4:2:0 is the reference.
        if (!ffmpeg("-i '" + video + "' -pix_fmt yuv420p -f yuv4mpegpipe '" + y4m + "'")) continue;
        const RunResult from_video = run_inspect("--json '" + video + "'");
        const RunResult from_y4m = run_inspect("--json '" + y4m + "'");
        ASSERT_EQ(from_video.status, 0) << c.name << ": " << from_video.err;
        ASSERT_EQ(from_y4m.status, 0) << c.name << ": " << from_y4m.err;
        const auto got = json_frames(from_video.out);
        // Two empty lists would compare as equal; the shortest clip has 3 frames, which makes that
        // the lower bound.
        EXPECT_GE(got.size(), 3u) << c.name;
        expect_same_frames(got, json_frames(from_y4m.out), c.name);
    }
}

TEST(InspectVideoFile, TimeStampsComeFromTheStreamAndEverySkipsFrames) {
    REQUIRE_VIDEO_SUPPORT();
    // Irregular presentation times in a stream whose nominal rate is 10.
    const std::string video = temp_path("irregular.mkv");
    // The filter spaces the frames around 0.3 seconds apart, where the nominal rate would give
    // 0.1. Passthrough keeps ffmpeg from repeating or dropping frames to restore a constant rate.
    ASSERT_TRUE(ffmpeg(test_source("64x48", 10, 7) + "-vf 'setpts=N*0.3/TB' -fps_mode passthrough -c:v ffv1 '" +
                       video + "'"));
    const std::string times_file = temp_path("irregular_times");
    // The expected times are read back from the finished file, since the muxer and the time base
    // can round what the filter asked for.
    ASSERT_TRUE(shell_ok("ffprobe -hide_banner -loglevel error -select_streams v -show_entries frame=pts_time "
                         "-of csv=p=0 '" + video + "' >'" + times_file + "'"));
    std::vector<double> times;
    for (const std::string& l : lines(slurp(times_file))) times.push_back(std::stod(l));
    ASSERT_EQ(times.size(), 7u);

    const RunResult all = run_inspect("--json '" + video + "'");
    ASSERT_EQ(all.status, 0) << all.err;
    const auto frames = json_frames(all.out);
    ASSERT_EQ(frames.size(), 7u);
    bool irregular = false;
    for (size_t i = 0; i < frames.size(); ++i) {
        // Reported times count from the first frame, so the stream's own start time is subtracted.
        EXPECT_NEAR(frames[i].time, times[i] - times[0], 1e-6) << "frame " << i;
        // 0.05 is half of the nominal 0.1 second period. One frame beyond it proves that a reader
        // deriving times from the rate alone would fail the check above.
        irregular |= std::abs(frames[i].time - static_cast<double>(i) / 10) > 0.05;
    }
    EXPECT_TRUE(irregular) << "the file's times should differ from the nominal rate";

    // --every: the chosen frames keep their scores and times; the others are
    // decoded but not inspected.
    const RunResult every = run_inspect("--json --every 3 '" + video + "'");
    ASSERT_EQ(every.status, 0) << every.err;
    // The comparison includes frame numbers, so the chosen frames must keep their numbers 0, 3 and
    // 6 and not be renumbered 0, 1, 2.
    expect_same_frames(json_frames(every.out), {frames[0], frames[3], frames[6]}, "--every 3");

    // A colon in the name is part of the name, not a protocol prefix.
    const std::string colon = temp_path("concat:irregular.mkv");
    ASSERT_TRUE(shell_ok("cp '" + video + "' '" + colon + "'"));
    const RunResult named = run_inspect("--json '" + colon + "'");
    ASSERT_EQ(named.status, 0) << named.err;
    expect_same_frames(json_frames(named.out), frames, "file name with a colon");

    // --fps replaces the stream's times with frame number / rate.
    const RunResult fixed = run_inspect("--json --fps 4 '" + video + "'");
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    const auto fixed_frames = json_frames(fixed.out);
    ASSERT_EQ(fixed_frames.size(), 7u);
    // At rate 4 the last frame, number 6, is due at 1.5 seconds whatever the stream says.
    for (size_t i = 0; i < fixed_frames.size(); ++i) EXPECT_NEAR(fixed_frames[i].time, i / 4.0, 1e-6);
}

// A tone of `seconds` as an input of its own, given before the video source
// (whose -frames:v would otherwise apply to it).
std::string tone_input(int seconds) {
    return "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=" + std::to_string(seconds) + " ";
}

TEST(InspectVideoFile, TruncatedFileEndsWithAnErrorAfterTheFramesThatDecoded) {
    REQUIRE_VIDEO_SUPPORT();
    struct Case {
        const char* name;
        std::string audio;   // an audio input and its codec, or nothing
        std::string encode;  // an index at the front (faststart MP4) or a length in the header (Matroska)
        std::vector<int> cuts;  // tenths of the file kept
    };
    const std::string mp4 = compressed_codec() + " -pix_fmt yuv420p -g 5 -movflags +faststart";
    const Case cases[] = {
        {"cut.mp4", "", mp4, {6}},
        {"cut.mkv", "", "-c:v ffv1 -pix_fmt yuv420p", {3, 6, 9}},
        // With a second stream the streams carry no length of their own in
        // Matroska, only the container does.
        {"cut_with_audio.mkv", tone_input(2), "-c:a pcm_s16le -c:v ffv1 -pix_fmt yuv420p", {3, 6, 9}},
        {"cut_with_audio.mp4", tone_input(2), "-c:a aac " + mp4, {6}},
    };
    for (const Case& c : cases) {
        const std::string whole = temp_path(std::string("whole_") + c.name);
        ASSERT_TRUE(ffmpeg(c.audio + test_source("96x64", 10, 20) + c.encode + " '" + whole + "'"));
        const RunResult full = run_inspect("--json '" + whole + "'");
        ASSERT_EQ(full.status, 0) << c.name << ": " << full.err;
        const auto all = json_frames(full.out);
        ASSERT_EQ(all.size(), 20u) << c.name;

        for (int tenths : c.cuts) {
            const std::string what = std::string(c.name) + " cut at " + std::to_string(tenths * 10) + " %";
            const std::string cut = temp_path(std::to_string(tenths) + c.name);
            ASSERT_TRUE(shell_ok("head -c $(( $(stat -c %s '" + whole + "') * " + std::to_string(tenths) +
                                 " / 10 )) '" + whole + "' >'" + cut + "'"));
            const RunResult r = run_inspect("--json '" + cut + "'");
            EXPECT_EQ(r.status, 1) << what << ": " << r.err;
            const auto err_lines = lines(r.err);
            ASSERT_FALSE(err_lines.empty()) << what;
            EXPECT_EQ(err_lines.back().rfind("tavro-inspect: " + cut + ": ", 0), 0u) << err_lines.back();
            EXPECT_NE(err_lines.back().find("truncated"), std::string::npos) << what << ": " << err_lines.back();
            const auto got = json_frames(r.out);
            ASSERT_GE(got.size(), 1u) << what;
            ASSERT_LT(got.size(), all.size()) << what;
            EXPECT_NE(err_lines.back().find("after frame " + std::to_string(got.size() - 1)), std::string::npos)
                << what << ": " << err_lines.back();
            expect_same_frames(got, std::vector<FrameLine>(all.begin(), all.begin() + got.size()), what);
        }
    }

    // Sound that goes on after the last frame is no truncation.
    const std::string longer = temp_path("longer_audio.mkv");
    ASSERT_TRUE(ffmpeg(tone_input(3) + test_source("96x64", 10, 20) + "-c:a pcm_s16le -c:v ffv1 -pix_fmt yuv420p '" +
                       longer + "'"));
    const RunResult r = run_inspect("--json '" + longer + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json_frames(r.out).size(), 20u);
}

TEST(InspectVideoFile, ProgressBarTakesTheFrameCountFromTheContainer) {
    REQUIRE_VIDEO_SUPPORT();
    // Probes with a trivial command whether script can open a pseudo-terminal, which a container
    // or build machine may not allow.
    if (!shell_ok("script -qec true /dev/null </dev/null >/dev/null 2>&1"))
        GTEST_SKIP() << "no 'script' or no pseudo-terminal here";
    // MP4 records its frame count; Matroska written by ffmpeg does not.
    const struct {
        const char* name;
        std::string codec;
        bool counted;
    } cases[] = {{"counted.mp4", compressed_codec() + " -pix_fmt yuv420p", true},
                 {"uncounted.mkv", "-c:v ffv1 -pix_fmt yuv420p", false}};
    for (const auto& c : cases) {
        const std::string video = temp_path(c.name), data = temp_path(std::string(c.name) + ".json"),
                          tty = temp_path(std::string(c.name) + ".tty");
        ASSERT_TRUE(ffmpeg(test_source("64x48", 10, 6) + c.codec + " '" + video + "'"));
        // The redirection is part of the inner command, so the JSON goes to a file while standard
        // error stays on the pseudo-terminal, where the bar is looked for.
        const std::string inner = std::string("'") + TAVRO_INSPECT_PATH + "' --json '" + video + "' >'" + data + "'";
        // -e makes script return the inner command's exit status, so a failing tavro-inspect fails
        // this assertion.
        ASSERT_TRUE(shell_ok("script -qec \"" + inner + "\" /dev/null >'" + tty + "' 2>&1 </dev/null"));
        // The check works both ways: a total must appear when the container records one and must
        // be absent when it does not.
        EXPECT_EQ(slurp(tty).find("] 6/6") != std::string::npos, c.counted) << c.name << ": " << slurp(tty);
        EXPECT_EQ(json_frames(slurp(data)).size(), 6u) << c.name;
    }
}
