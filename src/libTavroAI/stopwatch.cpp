/*
 * Times intervals on a monotonic clock and prints them to std::cout. restart() sets the start,
 * lap() prints the time since then and updates the statistics, and the destructor prints the
 * elapsed time or, failing that flag, the summary.
 */
#include "libTavroAI/stopwatch.h"

#include <iostream>

#include "libTavroAI/clock.h"

namespace TAVRO_ZOVUVIDE {

namespace {
constexpr size_t kLabelColumns = 80;
constexpr int kTimeColumns = 10;
}  // namespace

Stopwatch::Stopwatch(const std::string& name_, bool print_on_destroy_, bool print_summary_)
    : name(name_), print_on_destroy(print_on_destroy_), print_summary(print_summary_) {
    // Otherwise start_ns stays 0, so restart() must come before the first lap().
    if (print_on_destroy) start_ns = monotonic_now_ns();
}

Stopwatch::~Stopwatch() {
    std::ostream& out = std::cout;
    if (print_on_destroy) {
        out << name << " cost:   " << elapsed_ms() << "ms" << std::endl;
    } else if (print_summary) {
        // Without laps the average is 0 rather than 0/0.
        const float avg = laps < 1 ? 0.f : total_ms / static_cast<float>(laps);
        out << name << "--min cost: " << min_ms << "ms," << " max cost: " << max_ms << "ms,"
            << " avg cost: " << avg << "ms" << std::endl;
    }
}

float Stopwatch::elapsed_ms() const {
    // Subtracting before the cast keeps digits a float would lose; 2500000 ns gives 2.5.
    return static_cast<float>(monotonic_now_ns() - start_ns) / 1000000.f;
}

void Stopwatch::restart(const std::string& label) {
    if (!label.empty()) name = label.substr(0, kLabelColumns);
    start_ns = monotonic_now_ns();
}

void Stopwatch::lap() {
    const float ms = elapsed_ms();
    std::ostream& out = std::cout;

    // Each justified field restores the caller's flags and fill afterwards.
    std::ios_base::fmtflags flags = out.flags();
    out.setf(std::ios_base::left, std::ios_base::adjustfield);
    // The width applies to the next insertion only, so just the flags need restoring.
    out.width(static_cast<std::streamsize>(kLabelColumns));
    out << name;
    out.flags(flags);

    out << " cost:  ";

    flags = out.flags();
    out.setf(std::ios_base::left, std::ios_base::adjustfield);
    out.width(kTimeColumns);
    out << ms;
    out.flags(flags);

    out << "ms" << std::endl;

    if (ms < min_ms) min_ms = ms;
    if (ms > max_ms) max_ms = ms;
    // start_ns does not move: laps 3 ms and 5 ms after one restart() add 8 to the total.
    laps += 1;
    total_ms += ms;
}

}  // namespace TAVRO_ZOVUVIDE
