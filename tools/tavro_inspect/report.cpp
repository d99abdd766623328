/*
 * Prints inspection results in the chosen format and draws a progress bar. Summary gathers the
 * scores that Report later prints as means and maxima. Report sends its result lines through
 * finish_line, and the first failure there sticks: later calls return false without writing.
 * ProgressBar keeps to one terminal line, which has to be cleared before other output goes to that
 * terminal.
 */
#include "report.h"

#include <cerrno>
#include <cstring>

namespace tavro_inspect {

void Summary::add(const float* scores) {
    for (int i = 0; i < kScoreCount; ++i) {
        sum[i] += scores[i];
        // The first frame sets the maximum outright, so scores that are all negative do not leave
        // the initial 0 standing. This is why frames is incremented only after the loop.
        if (frames == 0 || scores[i] > max[i]) max[i] = scores[i];
    }
    ++frames;
}

bool Report::finish_line(FILE* f) {
    // The flush brings out errors on buffered data; ferror also catches one left by an earlier
    // fprintf, whose result is not checked.
    if (std::fflush(f) == 0 && !std::ferror(f)) return true;
    failed_ = true;
    // EPIPE can be seen here only if SIGPIPE is ignored or handled, since by default that signal
    // ends the process.
    broken_pipe_ = errno == EPIPE;
    error_ = std::string("cannot write the results: ") + std::strerror(errno);
    return false;
}

bool Report::header() {
    if (failed_) return false;
    switch (format_) {
        case OutputFormat::kTable:
            std::fprintf(out_, "%8s %10s %10s %10s %10s\n", "frame", "time_s", "score0", "score1", "score2");
            break;
        case OutputFormat::kCsv:
            std::fprintf(out_, "frame,time_s,score0,score1,score2\n");
            break;
        case OutputFormat::kJson:
            // JSON lines have no header, so nothing is written or flushed.
            return true;
    }
    return finish_line(out_);
}

bool Report::frame(int64_t index, double seconds, const float* s) {
    if (failed_) return false;
    const long long n = static_cast<long long>(index);
    switch (format_) {
        case OutputFormat::kTable:
            std::fprintf(out_, "%8lld %10.3f %10.6f %10.6f %10.6f\n", n, seconds, s[0], s[1], s[2]);
            break;
        case OutputFormat::kCsv:
            // Nine significant digits are enough to read a float back exactly.
            std::fprintf(out_, "%lld,%.6f,%.9g,%.9g,%.9g\n", n, seconds, s[0], s[1], s[2]);
            break;
        case OutputFormat::kJson:
            std::fprintf(out_, "{\"frame\":%lld,\"time\":%.6f,\"scores\":[%.9g,%.9g,%.9g]}\n", n, seconds, s[0],
                         s[1], s[2]);
            break;
    }
    return finish_line(out_);
}

bool Report::summary(const Summary& s) {
    if (failed_) return false;
    const long long n = static_cast<long long>(s.frames);
    switch (format_) {
        case OutputFormat::kTable:
            std::fprintf(out_, "\nframes inspected: %lld\n", n);
            // The empty strings fill the first two columns so that the scores line up with the
            // frame table.
            std::fprintf(out_, "%8s %10s %10s %10s %10s\n", "", "", "score0", "score1", "score2");
            std::fprintf(out_, "%8s %10s %10.6f %10.6f %10.6f\n", "mean", "", s.mean(0), s.mean(1), s.mean(2));
            std::fprintf(out_, "%8s %10s %10.6f %10.6f %10.6f\n", "max", "", s.max[0], s.max[1], s.max[2]);
            std::fprintf(out_, "inspection speed: %.1f frames/s\n", s.fps());
            return finish_line(out_);
        case OutputFormat::kJson:
            std::fprintf(out_,
                         "{\"summary\":{\"frames\":%lld,\"mean\":[%.9g,%.9g,%.9g],\"max\":[%.9g,%.9g,%.9g],"
                         "\"fps\":%.3f}}\n",
                         n, s.mean(0), s.mean(1), s.mean(2), s.max[0], s.max[1], s.max[2], s.fps());
            return finish_line(out_);
        case OutputFormat::kCsv:
            // The CSV on stdout stays one table; the summary is for people.
            std::fprintf(err_, "frames inspected: %lld; mean %.6f %.6f %.6f; max %.6f %.6f %.6f; %.1f frames/s\n", n,
                         s.mean(0), s.mean(1), s.mean(2), s.max[0], s.max[1], s.max[2], s.fps());
            // A failed write to err_ is not checked and does not fail the run.
            std::fflush(err_);
            return true;
    }
    return true;
}

void ProgressBar::update(int64_t done) {
    // Without a known total no bar is drawn, which also avoids a division by zero below.
    if (total_ <= 0) return;
    constexpr int kWidth = 30;
    // Capping at total_ keeps the bar within its width, while the printed count stays the real
    // one. With 6 of 24 done, 6 * 30 / 24 fills 7 cells.
    const int64_t shown = done < total_ ? done : total_;
    const int filled = static_cast<int>(shown * kWidth / total_);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    std::fprintf(tty_, "\r[%s] %lld/%lld", bar, static_cast<long long>(done), static_cast<long long>(total_));
    std::fflush(tty_);
    shown_ = true;
}

void ProgressBar::clear() {
    if (!shown_) return;
    // Returns to the start of the line and erases to its end; shown_ makes a repeated clear() do
    // nothing.
    std::fprintf(tty_, "\r\033[K");
    std::fflush(tty_);
    shown_ = false;
}

}  // namespace tavro_inspect
