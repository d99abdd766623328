// Helpers shared by the benchmark programs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "libTavroAI/net_input.h"
#include "support/cpu_levels.h"

namespace tavro_bench {

using tavro_test::CpuLevel;

// The enclosing scope runs at `level`, the tests' CPU levels
// (tests/support/cpu_levels.h), or with every feature of the machine when
// `level` is null.
class LevelScope {
public:
    explicit LevelScope(const CpuLevel* level) {
        if (level != nullptr) guard_.emplace(*level);
    }

private:
    std::optional<tavro_test::ScopedCpuLevel> guard_;
};

// Whether the machine has `level` (null: the machine's own features, always
// there); when not, marks the benchmark skipped and says what it lacks.
inline bool level_available(benchmark::State& state, const CpuLevel* level) {
    if (level == nullptr || tavro_test::machine_supports(*level)) return true;
    state.SkipWithError(tavro_test::cpu_level_features(*level));
    return false;
}

// A seeded network input (224 x 224 RGB bytes) with some structure, so every
// tensor of a net run over it holds ordinary values.
inline std::vector<uint8_t> test_image() {
    using TAVRO_ZOVUVIDE::kNetInputChannels;
    using TAVRO_ZOVUVIDE::kNetInputSide;
    std::vector<uint8_t> img(size_t(kNetInputSide) * kNetInputSide * kNetInputChannels);
    uint32_t s = 7767517u;
    for (size_t i = 0; i < img.size(); ++i) {
        s = s * 1664525u + 1013904223u;
        img[i] = uint8_t((i / kNetInputChannels % kNetInputSide) + (s >> 29));
    }
    return img;
}

// VmRSS of this process in KB (-1 when /proc cannot be read).
inline long resident_kb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace tavro_bench
