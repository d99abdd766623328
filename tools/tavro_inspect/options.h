// Command-line options of tavro-inspect.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavro_inspect {

enum class OutputFormat { kTable, kJson, kCsv };

struct Options {
    OutputFormat format = OutputFormat::kTable;
    int64_t every = 1;         // inspect every Nth frame
    bool raw = false;          // raw I420 input of raw_width x raw_height
    int32_t raw_width = 0;
    int32_t raw_height = 0;
    int32_t fps_num = 0;       // --fps; 0: from the stream (Y4M) or 25
    int32_t fps_den = 1;
    bool progress = true;      // --no-progress switches the bar off
    bool profile = false;      // --profile: the network's per-layer timing on standard error
    bool help = false;
    std::string report_path;   // --report: the HTML report to write, or empty
    std::string input;         // empty: the embedded synthetic clip; "-": stdin
};

// Parses argv[1..argc-1]. False with a one-line message in *error.
bool parse_options(int argc, const char* const* argv, Options* options, std::string* error);

// The text printed for --help.
const char* usage_text();

}  // namespace tavro_inspect
