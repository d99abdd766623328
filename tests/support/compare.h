// One comparison policy for float kernels: relative tolerance with an absolute
// floor. On failure the message names the case, the index and both values.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>

namespace tavro_test {

inline bool close_enough(float expected, float actual, float rel, float abs_floor) {
    if (std::isnan(expected) || std::isnan(actual)) return std::isnan(expected) && std::isnan(actual);
    const float diff = std::fabs(expected - actual);
    return diff <= abs_floor || diff <= rel * std::fabs(expected);
}

// Compares `count` floats; reports the first mismatches (at most 8).
inline ::testing::AssertionResult floats_close(const std::string& what, const float* expected,
                                               const float* actual, size_t count,
                                               float rel = 1e-5f, float abs_floor = 1e-5f) {
    size_t bad = 0;
    std::string msg;
    for (size_t i = 0; i < count; ++i) {
        if (!close_enough(expected[i], actual[i], rel, abs_floor)) {
            if (bad < 8)
                msg += what + ": index " + std::to_string(i) + " expected " + std::to_string(expected[i]) +
                       " got " + std::to_string(actual[i]) + "\n";
            ++bad;
        }
    }
    if (bad == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << msg << bad << " of " << count << " values differ";
}

}  // namespace tavro_test
