#include "libTavroAI/clock.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <chrono>
#endif

namespace TAVRO_ZOVUVIDE {

#ifdef _WIN32

// The performance counter. Its frequency is fixed at boot; both calls
// succeed on every supported Windows version.
int64_t monotonic_counter() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<int64_t>(counter.QuadPart);
}

int64_t monotonic_frequency() {
    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    return freq.QuadPart > 0 ? static_cast<int64_t>(freq.QuadPart) : 1;
}

#else

// The steady clock stands in for the platform performance counter: its tick
// count is the counter and its period gives the frequency.
int64_t monotonic_counter() {
    return static_cast<int64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

int64_t monotonic_frequency() {
    using period = std::chrono::steady_clock::period;
    const int64_t freq = static_cast<int64_t>(period::den / period::num);
    return freq > 0 ? freq : 1;
}

#endif

int64_t counter_to_ns(int64_t counter, int64_t frequency) {
    const int64_t kNsPerSecond = 1000000000;
    // Whole seconds first, then the remainder scaled: the remainder is below
    // the frequency, so its product with 1e9 stays far from overflow.
    return (counter / frequency) * kNsPerSecond + ((counter % frequency) * kNsPerSecond) / frequency;
}

int64_t monotonic_now_ns() { return counter_to_ns(monotonic_counter(), monotonic_frequency()); }

}  // namespace TAVRO_ZOVUVIDE
