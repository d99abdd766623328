// tavro-inspect: runs the content-inspection extension over the frames of a
// video, loading it as a host does, and prints three scores per frame.
//
// Output channels: standard output carries only results (table, JSON lines
// or CSV). The engine prints diagnostics (processor features, "init" and
// "Warmup" timings) on standard output; every call into the extension runs
// with standard output pointed at standard error, so those lines end up
// there and the data stays machine-readable.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "extension_host.h"
#include "frame_source.h"
#include "html_report.h"
#include "layer_profile.h"
#include "options.h"
#include "report.h"
#include "video_file_source.h"

using namespace tavro_inspect;

namespace {

int fail(const std::string& message, int status = 1) {
    std::fprintf(stderr, "tavro-inspect: %s\n", message.c_str());
    return status;
}

// True when a regular file starts like a YUV4MPEG2 stream; leaves the file
// at its start.
bool starts_as_y4m(FILE* f) {
    char head[9] = {0};
    const size_t got = std::fread(head, 1, sizeof(head), f);
    std::clearerr(f);
    std::fseek(f, 0, SEEK_SET);
    return got == sizeof(head) && std::memcmp(head, "YUV4MPEG2", sizeof(head)) == 0;
}

// A descriptor 0, 1 or 2 that the caller left closed would be taken by the
// next file opened (an input video, the report) and then written to as
// standard output or error, by this command and by the engine. /dev/null
// takes its place.
void open_missing_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd < 0) continue;
        if (null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
}

// True when `report_path` names the file `input` reads (by device and inode:
// also through another name, a link or standard input).
bool report_is_input(const std::string& report_path, FILE* input) {
    struct stat report, in;
    return input != nullptr && stat(report_path.c_str(), &report) == 0 && fstat(fileno(input), &in) == 0 &&
           report.st_dev == in.st_dev && report.st_ino == in.st_ino;
}

// Owns one extension object and gives it back through control code 1002.
struct ObjectGuard {
    ExtensionHost& host;
    tavro::ExtensionObject* object;
    ~ObjectGuard() {
        if (object == nullptr) return;
        StdoutToStderr quiet;
        host.destroy(object);
    }
};

// Writes the HTML report when one was asked for; false after reporting why
// it could not be written.
bool write_report(const HtmlReport* html, const Options& options, const StreamInfo& info, const Summary& summary,
                  const std::string& run_error) {
    if (html == nullptr) return true;
    ReportInput input;
    input.label = options.input.empty() ? "built-in clip" : options.input == "-" ? "standard input" : options.input;
    if (!options.input.empty() && options.input != "-") input.video_path = options.input;
    input.width = info.width;
    input.height = info.height;
    input.fps_num = info.fps_num;
    input.fps_den = info.fps_den;
    input.every = options.every;
    std::string error;
    if (html->write(options.report_path, input, summary, run_error, &error)) return true;
    fail(error);
    return false;
}

int run(const Options& options) {
    // --- Input -------------------------------------------------------------
    const std::string label = options.input.empty() ? std::string("built-in clip")
                              : options.input == "-" ? std::string("standard input")
                                                     : options.input;
    InputFile input;
    std::unique_ptr<FrameSource> source;
    std::string error;
    if (options.input.empty()) {
        source.reset(new SyntheticSource());
    } else {
        if (!input.open(options.input, &error)) return fail(error);
        // The report is written at the end, over whatever its path names:
        // never over the video being read.
        if (!options.report_path.empty() && report_is_input(options.report_path, input.get()))
            return fail("the report '" + options.report_path + "' is the input " +
                        (options.input == "-" ? std::string("(standard input)") : "'" + options.input + "'") +
                        "; give the report another name");
        if (options.raw) {
            const int32_t num = options.fps_num > 0 ? options.fps_num : 25;
            source.reset(new RawI420Source(input.get(), options.raw_width, options.raw_height, num,
                                           options.fps_num > 0 ? options.fps_den : 1, input.regular_size()));
        } else if (video_files_supported() && options.input != "-" && input.regular_size() > 0 &&
                   !starts_as_y4m(input.get())) {
            // Any other file goes to FFmpeg (standard input stays YUV4MPEG2:
            // most containers need to seek).
            VideoFileSource* video = new VideoFileSource(options.input);
            source.reset(video);
            if (!video->open()) return fail(label + ": " + video->error());
        } else {
            Y4mSource* y4m = new Y4mSource(input.get(), input.regular_size());
            source.reset(y4m);
            if (!y4m->open()) return fail(label + ": " + y4m->error());
        }
    }
    StreamInfo info = source->info();
    if (options.fps_num > 0) {
        info.fps_num = options.fps_num;
        info.fps_den = options.fps_den;
    }

    // --- Extension -----------------------------------------------------------
    ExtensionHost host;
    if (!host.load(std::string(), &error)) return fail(error);
    ObjectGuard guard{host, host.create()};
    if (guard.object == nullptr) return fail("the extension did not create an inspector object");
    bool ready;
    {
        StdoutToStderr quiet;
        ready = guard.object->init();
    }
    if (!ready) return fail("the inspector failed to initialise");
    std::unique_ptr<LayerProfile> profile;
    StdoutCapture capture;
    if (options.profile) {
        if (!switch_on_layer_timing(guard.object)) return fail("the inspector has no network to profile");
        profile.reset(new LayerProfile());
    }

    // --- Frames --------------------------------------------------------------
    Report report(options.format, stdout, stderr);
    const bool show_progress = options.progress && info.frame_count > 0 && isatty(STDERR_FILENO);
    // Data lines on the same terminal would run into the bar: erase it first.
    const bool clear_before_data = show_progress && isatty(STDOUT_FILENO);
    ProgressBar progress(stderr, info.frame_count);
    Summary summary;
    int status = 0;
    std::unique_ptr<HtmlReport> html(options.report_path.empty() ? nullptr : new HtmlReport());
    std::string run_error;

    const int32_t w = info.width, h = info.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (!report.header()) return report.broken_pipe() ? 0 : fail(report.error());
    for (int64_t index = 0;; ++index) {
        // Skipped frames are decoded (later ones may depend on them) but
        // not converted.
        const bool wanted = index % options.every == 0;
        const FrameSource::Status got = wanted ? source->next() : source->skip();
        if (got == FrameSource::Status::kEnd) break;
        if (got == FrameSource::Status::kError) {
            progress.clear();
            run_error = label + ": " + source->error();
            status = fail(run_error);
            break;
        }
        if (!wanted) continue;

        const uint8_t* data = source->frame();
        tavro_ci_frame frame{data,
                        data + static_cast<size_t>(w) * h,
                        data + static_cast<size_t>(w) * h + static_cast<size_t>(cw) * ch,
                        w, h, w, cw};
        float scores[kScoreCount] = {0, 0, 0};
        bool ok;
        const auto start = std::chrono::steady_clock::now();
        if (profile) {
            // The timing lines are captured; whatever else the extension
            // prints goes to standard error as usual.
            if (!capture.begin(&error)) {
                status = fail(error);
                break;
            }
            ok = guard.object->process(frame, scores);
            const std::string printed = capture.end();
            std::string other;
            const bool paired = !ok || profile->add_frame(layers_that_ran(guard.object), printed, &other, &error);
            std::fputs((ok ? other : printed).c_str(), stderr);
            if (!paired) {
                progress.clear();
                status = fail("--profile: " + error);
                break;
            }
        } else {
            StdoutToStderr quiet;
            ok = guard.object->process(frame, scores);
        }
        summary.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) {
            progress.clear();
            run_error = "frame " + std::to_string(index) + ": the inspector refused the frame";
            status = fail(run_error);
            break;
        }
        summary.add(scores);

        if (clear_before_data) progress.clear();
        // The stream's own time stamps unless --fps overrides the rate.
        const double t = options.fps_num == 0 && source->timestamp() >= 0
                             ? source->timestamp()
                             : static_cast<double>(index) * info.fps_den / info.fps_num;
        if (html) html->add(index, t, scores, data, w, h);
        if (!report.frame(index, t, scores)) {
            if (report.broken_pipe()) return write_report(html.get(), options, info, summary, "") ? 0 : 1;
            return fail(report.error());
        }
        if (show_progress) progress.update(index + 1);
    }
    progress.clear();
    if (profile && !profile->write(stderr)) status = 1;

    if (!report.summary(summary)) return report.broken_pipe() ? status : fail(report.error());
    if (!write_report(html.get(), options, info, summary, run_error)) return 1;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away (head, a closed pipe) must end the run
    // through EPIPE on write, not kill the process mid-line.
    std::signal(SIGPIPE, SIG_IGN);
    open_missing_standard_descriptors();

    Options options;
    std::string error;
    if (!parse_options(argc, argv, &options, &error)) return fail(error, 2);
    if (options.help) {
        if (std::fputs(usage_text(), stdout) >= 0 && std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
        return fail(std::string("cannot write the help text: ") + std::strerror(errno));
    }
    // Strings and reports allocate; running out of memory anywhere must end
    // in an error line, not in terminate().
    try {
        return run(options);
    } catch (const std::exception& e) {
        return fail(std::string("out of memory or internal error: ") + e.what());
    }
}
