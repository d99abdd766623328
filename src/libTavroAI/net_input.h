// The input every network of this engine takes through classify_image and the
// embedded model declares: kNetInputSide x kNetInputSide pixels of
// kNetInputChannels interleaved bytes (R, G, B), rows packed without padding.
// The content inspector lays out its frame buffer from the same numbers.
#pragma once

#include <cstdint>

namespace TAVRO_ZOVUVIDE {

constexpr int32_t kNetInputSide = 224;
constexpr int32_t kNetInputChannels = 3;
constexpr int32_t kNetInputRowBytes = kNetInputSide * kNetInputChannels;  // 672

}  // namespace TAVRO_ZOVUVIDE
