// Result output of tavro-inspect: one line per inspected frame as a table,
// JSON lines or CSV, then a summary.
//
// Every data line is flushed as it is written, so results stream through a
// pipe frame by frame. Write failures stop the run: a closed pipe (EPIPE)
// quietly, anything else with an error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "options.h"

namespace tavro_inspect {

constexpr int kScoreCount = 3;

struct Summary {
    int64_t frames = 0;            // inspected frames
    double sum[kScoreCount] = {};
    float max[kScoreCount] = {};
    double seconds = 0;            // wall time spent inspecting

    void add(const float* scores);
    double mean(int i) const { return frames > 0 ? sum[i] / static_cast<double>(frames) : 0.0; }
    double fps() const { return seconds > 0 ? static_cast<double>(frames) / seconds : 0.0; }
};

class Report {
public:
    Report(OutputFormat format, FILE* out, FILE* err) : format_(format), out_(out), err_(err) {}

    // Each returns false once output has failed (see broken_pipe()).
    bool header();
    bool frame(int64_t index, double seconds, const float* scores);
    bool summary(const Summary& s);

    // True when the failure was a closed pipe (a reader that stopped early).
    bool broken_pipe() const { return broken_pipe_; }
    const std::string& error() const { return error_; }

private:
    bool finish_line(FILE* f);
    OutputFormat format_;
    FILE* out_;
    FILE* err_;
    bool failed_ = false;
    bool broken_pipe_ = false;
    std::string error_;
};

// Draws "[#####.....]  n/total" on a terminal, on one line rewritten in place.
class ProgressBar {
public:
    ProgressBar(FILE* tty, int64_t total) : tty_(tty), total_(total) {}
    void update(int64_t done);
    // Erases the bar (before other output, and at the end).
    void clear();

private:
    FILE* tty_;
    int64_t total_;
    bool shown_ = false;
};

}  // namespace tavro_inspect
