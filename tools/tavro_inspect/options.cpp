/*
 * Turns the command line into an Options value and holds the help text. parse_options walks the
 * arguments once from left to right and hands numbers, sizes and rates to small strict parsers
 * that accept plain decimal digits only. Results gather in a local Options that is copied to the
 * caller after the last check, so a failed parse leaves *options untouched and a message in
 * *error. On success *error is not written.
 */
#include "options.h"

#include <cstdlib>
#include <cstring>

#include "frame_source.h"

namespace tavro_inspect {

namespace {

// Accepts 1 to hi in digits only: a sign, a space or a decimal point fails, while leading zeros
// pass ("007" gives 7). *out is written on success only.
bool parse_positive(const std::string& s, int64_t hi, int64_t* out) {
    // The largest 18-digit number is below 10^18 and fits int64_t, so the loop below cannot
    // overflow and the range check can wait until the end.
    if (s.empty() || s.size() > 18) return false;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > hi) return false;
    *out = v;
    return true;
}

// "WxH" with both sides in 1..kMaxDimension.
bool parse_size(const std::string& s, int32_t* w, int32_t* h) {
    // Splits at the first x: "640x480" gives 640 and 480. In "1x2x3" the second part is "2x3",
    // which fails the digit check, and a missing side fails as an empty string.
    const size_t x = s.find_first_of("xX");
    if (x == std::string::npos) return false;
    int64_t a = 0, b = 0;
    if (!parse_positive(s.substr(0, x), kMaxDimension, &a) || !parse_positive(s.substr(x + 1), kMaxDimension, &b))
        return false;
    *w = static_cast<int32_t>(a);
    *h = static_cast<int32_t>(b);
    return true;
}

// "N" or "N:D" (e.g. 25, 30000:1001).
bool parse_rate(const std::string& s, int32_t* num, int32_t* den) {
    const size_t colon = s.find(':');
    int64_t n = 0, d = 1;
    // Without a colon, substr(0, npos) is the whole string and d stays 1, so "25" gives 25/1.
    // "25:" fails because its second part is empty. The INT32_MAX limit keeps the casts below
    // lossless.
    if (!parse_positive(s.substr(0, colon), INT32_MAX, &n)) return false;
    if (colon != std::string::npos && !parse_positive(s.substr(colon + 1), INT32_MAX, &d)) return false;
    *num = static_cast<int32_t>(n);
    *den = static_cast<int32_t>(d);
    return true;
}

}  // namespace

bool parse_options(int argc, const char* const* argv, Options* options, std::string* error) {
    Options o;
    bool have_input = false;
    bool format_set = false;
    bool options_ended = false;  // after "--" every argument is an input
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Options that take a value accept it as the next argument.
        auto value = [&](const char* what, std::string* out) {
            // The next argument is taken as it stands, even if it starts with "-": "--report
            // --json" names a file "--json". The lambda holds i by reference, so its ++i also
            // makes the loop pass over the value.
            if (i + 1 >= argc) {
                *error = "option " + arg + " needs " + what;
                return false;
            }
            *out = argv[++i];
            return true;
        };
        // "-" alone is standard input; after "--", so is any name.
        if (options_ended || arg.size() <= 1 || arg[0] != '-') {
            // A separate flag is needed because an empty argument also counts as an input but
            // leaves o.input empty.
            if (have_input) {
                *error = "more than one input given ('" + o.input + "' and '" + arg + "')";
                return false;
            }
            o.input = arg;
            have_input = true;
            continue;
        }
        std::string v;
        // Reached only while options are still open, so a second "--" is taken as the input.
        if (arg == "--") {
            options_ended = true;
        } else if (arg == "-h" || arg == "--help") {
            // Parsing goes on after this, so a bad option later in the line still fails.
            o.help = true;
        } else if (arg == "--json" || arg == "--csv") {
            const OutputFormat f = arg == "--json" ? OutputFormat::kJson : OutputFormat::kCsv;
            // format_set tells a chosen format from the kTable default, which would otherwise
            // clash with the first choice. Repeating the same option is harmless.
            if (format_set && o.format != f) {
                *error = "--json and --csv cannot be combined";
                return false;
            }
            o.format = f;
            format_set = true;
        } else if (arg == "--every") {
            // value() has already set *error when it fails.
            if (!value("a frame interval", &v)) return false;
            if (!parse_positive(v, INT32_MAX, &o.every)) {
                *error = "bad --every value '" + v + "' (expected a positive integer)";
                return false;
            }
        } else if (arg == "--raw") {
            if (!value("a frame size WxH", &v)) return false;
            if (!parse_size(v, &o.raw_width, &o.raw_height)) {
                *error = "bad --raw size '" + v + "' (expected WxH, each 1 to " + std::to_string(kMaxDimension) + ")";
                return false;
            }
            o.raw = true;
        } else if (arg == "--fps") {
            if (!value("a frame rate", &v)) return false;
            // Zero is rejected for both parts, so fps_num == 0 can only mean that --fps was not
            // given.
            if (!parse_rate(v, &o.fps_num, &o.fps_den)) {
                *error = "bad --fps value '" + v + "' (expected N or N:D)";
                return false;
            }
        } else if (arg == "--report") {
            if (!value("an output file name", &o.report_path)) return false;
            // An empty path stands for "no report" in Options, so it cannot be accepted as a name
            // here.
            if (o.report_path.empty() || o.report_path == "-") {
                *error = "bad --report file '" + o.report_path + "' (expected a file name)";
                return false;
            }
        } else if (arg == "--no-progress") {
            o.progress = false;
        } else if (arg == "--profile") {
            o.profile = true;
        } else {
            *error = "unknown option '" + arg + "' (see --help)";
            return false;
        }
    }
    // Checked after the loop because the input may come before or after --raw. --help lifts the
    // rule, so "--raw 64x48 --help" succeeds.
    if (o.raw && !have_input && !o.help) {
        *error = "--raw needs an input file (or - for standard input)";
        return false;
    }
    *options = o;
    return true;
}

const char* usage_text() {
    // Adjacent literals join into one static string that the caller must not free. The defaults
    // quoted here are plain text, so keep them in step with Options and the branches of
    // parse_options.
    return "usage: tavro-inspect [options] [--] [input]\n"
           "\n"
           "Inspects the frames of a video and prints three class scores per frame.\n"
           "\n"
           "input            a video file (any format FFmpeg's libraries read, when this\n"
           "                 build has them), a YUV4MPEG2 file (4:2:0), or - for a\n"
           "                 YUV4MPEG2 stream on standard input, e.g.\n"
           "                   ffmpeg -i clip.mp4 -f yuv4mpegpipe - | tavro-inspect -\n"
           "                 without an input, a built-in 24-frame test clip is used\n"
           "\n"
           "options:\n"
           "  --raw WxH      the input is raw I420 frames of W x H pixels\n"
           "  --fps N[:D]    time stamps from this frame rate (default: the stream's time\n"
           "                 stamps or rate, or 25)\n"
           "  --every N      inspect every Nth frame (default 1)\n"
           "  --json         one JSON object per frame, then a summary object\n"
           "  --csv          CSV with a header line (the summary goes to standard error)\n"
           "  --report FILE  also write an HTML report: the scores as a timeline, the\n"
           "                 summary and thumbnails of the highest-scoring frames\n"
           "  --no-progress  no progress bar on standard error\n"
           "  --profile      time the network's layers in every inspected frame and print\n"
           "                 per layer (median over the frames, share of the frame, the\n"
           "                 kernel that ran) and per layer type a table on standard error\n"
           "  -h, --help     this text\n"
           "  --             end of options: the next argument is the input even when it\n"
           "                 starts with -\n"
           "\n"
           "Standard output carries only results; the engine's diagnostics and all\n"
           "errors go to standard error. Exit status: 0 success, 1 bad input or\n"
           "failure, 2 bad options.\n";
}

}  // namespace tavro_inspect
