// Stopwatch: the timing lines of the builder ("init"), the preparation
// ("Warmup") and the per-layer profile of a run.
//
// Output goes to the standard output stream (not the printf channel):
//   lap():      <name padded to 80> " cost:  " <ms padded to 10> "ms"
//   on destroy: <name> " cost:   " <ms> "ms"                     (print_on_destroy)
//               <name> "--min cost: " ... " avg cost: " <avg> "ms" (print_summary)
#pragma once

#include <cstdint>
#include <string>

namespace TAVRO_ZOVUVIDE {

class Stopwatch {
public:
    Stopwatch(const std::string& name, bool print_on_destroy, bool print_summary);
    ~Stopwatch();
    Stopwatch(const Stopwatch&) = delete;
    Stopwatch& operator=(const Stopwatch&) = delete;

    // New label (first 80 characters; kept when `label` is empty) and restart.
    void restart(const std::string& label);
    // Prints the label line with the time since the last (re)start and folds
    // it into the statistics.
    void lap();

    std::string name;
    int64_t start_ns = 0;
    bool print_on_destroy = false;
    bool print_summary = false;
    float min_ms = 3.4028235e38f;
    float max_ms = 1.1754944e-38f;
    int32_t laps = 0;
    float total_ms = 0.f;

private:
    float elapsed_ms() const;
};

}  // namespace TAVRO_ZOVUVIDE
