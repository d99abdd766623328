// Monotonic high-resolution clock of the timing lines.
//
// The platform layer exposes a tick counter and its frequency; nanoseconds are
// derived in integers so that a large counter never overflows the product:
// (counter / freq) * 1e9 + ((counter % freq) * 1e9) / freq.
#pragma once

#include <cstdint>

namespace TAVRO_ZOVUVIDE {

// Current value of the platform's monotonic tick counter.
int64_t monotonic_counter();
// Ticks per second of monotonic_counter() (always > 0).
int64_t monotonic_frequency();

// Counter ticks converted to nanoseconds with the split above.
int64_t counter_to_ns(int64_t counter, int64_t frequency);

// Monotonic time in nanoseconds.
int64_t monotonic_now_ns();

}  // namespace TAVRO_ZOVUVIDE
