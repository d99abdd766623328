// A tightly or loosely packed I420 frame held in vectors, for inspector tests.
#pragma once

#include <cstdint>
#include <vector>

#include "modules/content_inspect/jh_mobile.h"

namespace tavro_test {

struct I420Buffer {
    int32_t width, height, y_stride, uv_stride;
    std::vector<uint8_t> y, u, v;

    // Planes sized for the strides; chroma has (h + 1) / 2 rows.
    I420Buffer(int32_t w, int32_t h, int32_t ys, int32_t uvs, uint8_t yv = 128, uint8_t uv = 128, uint8_t vv = 128)
        : width(w), height(h), y_stride(ys), uv_stride(uvs),
          y(static_cast<size_t>(ys > 0 ? ys : 1) * (h > 0 ? h : 1), yv),
          u(static_cast<size_t>(uvs > 0 ? uvs : 1) * (h > 0 ? (h + 1) / 2 : 1), uv),
          v(u.size(), vv) {}

    I420Frame frame() const { return I420Frame{y.data(), u.data(), v.data(), width, height, y_stride, uv_stride}; }
};

}  // namespace tavro_test
